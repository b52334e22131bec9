/*
 * Builds the strings used to find and open help: a path beside the executable, an HTML page
 * address and a WinHelp macro, splitting a topic at its first colon.
 */
#include "session/help.h"

#include <cstring>

std::string help_file_beside(const std::string& exe_path, const char* name)
{
    size_t cut = exe_path.find_last_of("\\:");
    std::string folder = cut == std::string::npos ? std::string() : exe_path.substr(0, cut + 1);
    return folder + name;
}

std::string help_html_address(const std::string& chm_file, const char* topic)
{
    const char* colon = std::strchr(topic, ':');
    // A topic without a colon serves whole as the page: "intro" in "x.chm" gives
    // "x.chm::/intro.html>main".
    std::string page = colon ? colon + 1 : topic;
    return chm_file + "::/" + page + ".html>main";
}

std::string help_winhelp_command(const char* topic)
{
    const char* colon = std::strchr(topic, ':');
    std::string name = colon ? std::string(topic, size_t(colon - topic)) : std::string(topic);
    return "JI(`',`" + name + "')";
}
