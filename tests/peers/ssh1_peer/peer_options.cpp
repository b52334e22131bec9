// The peer's options, shared by the command line and the control port.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <sstream>

#include "peer.h"

namespace {

// \n \r \t \e \\ and \xHH, so that challenges can carry control characters.
std::string unescape(const std::string& text)
{
    // A backslash before an unlisted character yields that character, and a lone backslash at the
    // end is kept.
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char c = text[++i];
        switch (c) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'e': out.push_back('\x1b'); break;
        case 'x':
            // Needs two more characters: \x41 gives A. With fewer, the \x is dropped and what
            // follows is kept as plain text. Two characters that aren't hex make stoi throw, which
            // peer_set_option reports as a bad value.
            if (i + 2 < text.size()) {
                out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            }
            break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Empty pieces are dropped, so "a,,b," gives a and b, and an empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Fills *mask from a number or from comma-separated names whose bits are joined, so "des,3des"
// sets both. An empty text is no number and has no names: the mask becomes 0 and the result is
// true. An unknown name returns false.
bool mask_of(const std::string& text, const std::map<std::string, uint32_t>& names, uint32_t* mask)
{
    // A number only when it is all digits: "3des" is a name.
    bool number = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    // Base 0 makes a leading zero mean octal. 0x8 isn't all digits, so it is looked up as a name.
    if (number) {
        *mask = static_cast<uint32_t>(std::stoul(text, nullptr, 0));
        return true;
    }
    *mask = 0;
    for (const std::string& name : split(text, ',')) {
        auto found = names.find(name);
        if (found == names.end())
            return false;
        *mask |= found->second;
    }
    return true;
}

using setter = std::function<bool(peer_options&, const std::string&)>;

// This and the next three functions make a setter for one field. The returned function holds the
// member pointer by value, so it works on whichever peer_options it is handed, the defaults or the
// next connection's. `escaped` sends the value through unescape first.
setter text(std::string peer_options::*field, bool escaped = false)
{
    return [=](peer_options& o, const std::string& v) {
        o.*field = escaped ? unescape(v) : v;
        return true;
    };
}

// stoi throws on an empty or non-numeric text, and the exception is left to peer_set_option. It
// stops at the first character that doesn't belong to the number, so "22x" stores 22.
setter number(int peer_options::*field)
{
    return [=](peer_options& o, const std::string& v) {
        o.*field = std::stoi(v);
        return true;
    };
}

// Just "0" and "no" switch off; an empty value or "false" switches on.
setter flag(bool peer_options::*field)
{
    return [=](peer_options& o, const std::string& v) {
        o.*field = v != "0" && v != "no";
        return true;
    };
}

// Appends, so a repeated option adds up; peer_apply_line clears the list first when a control line
// names it.
setter list(std::vector<std::string> peer_options::*field)
{
    return [=](peer_options& o, const std::string& v) {
        (o.*field).push_back(v);
        return true;
    };
}

// Maps each option name to its setter, built at first use. A new option needs a row here, and a
// new flag also needs its name in peer_option_is_flag.
const std::map<std::string, setter>& table()
{
    static const std::map<std::string, setter> options{
        {"port", number(&peer_options::port)},
        {"control-port", number(&peer_options::control_port)},
        {"pid-file", text(&peer_options::pid_file)},
        {"log", text(&peer_options::log_file)},
        {"once", flag(&peer_options::once)},
        {"version", text(&peer_options::version)},
        {"software", text(&peer_options::software)},
        {"host-key", text(&peer_options::host_key)},
        {"server-key", text(&peer_options::server_key)},
        {"host-bits", number(&peer_options::host_bits)},
        {"server-bits", number(&peer_options::server_bits)},
        {"ciphers",
         [](peer_options& o, const std::string& v) {
             // A cipher's bit is 1 shifted by its number. The mask replaces the old value, so
             // naming just 3des turns the others off.
             return mask_of(v, {{"des", 1u << CIPHER_DES}, {"3des", 1u << CIPHER_3DES},
                                {"blowfish", 1u << CIPHER_BLOWFISH}}, &o.ciphers);
         }},
        {"auths",
         [](peer_options& o, const std::string& v) {
             // Each bit is 1 shifted by the method's SSH-1 number: password is 3, so 0x8.
             return mask_of(v, {{"rsa", 0x4}, {"password", 0x8}, {"tis", 0x20}, {"ccard", 0x10000}}, &o.auths);
         }},
        {"protoflags",
         [](peer_options& o, const std::string& v) {
             // Base 0 takes decimal, octal and 0x hex.
             o.protoflags = static_cast<uint32_t>(std::stoul(v, nullptr, 0));
             return true;
         }},
        {"refuse",
         [](peer_options& o, const std::string& v) {
             // Adds to the set without checking the names. The session code looks up agent, x11,
             // compression, pty and forward.
             for (const std::string& name : split(v, ','))
                 o.refuse.insert(name);
             return true;
         }},
        {"user", text(&peer_options::user)},
        {"password", text(&peer_options::password)},
        {"rsa-key", list(&peer_options::rsa_keys)},
        {"tis-challenge", text(&peer_options::tis_challenge, true)},
        {"tis-response", text(&peer_options::tis_response)},
        {"ccard-challenge", text(&peer_options::ccard_challenge, true)},
        {"ccard-response", text(&peer_options::ccard_response)},
        {"no-auth", flag(&peer_options::no_auth)},
        {"shell", text(&peer_options::shell)},
        {"greeting", text(&peer_options::greeting, true)},
        {"exit-status", number(&peer_options::exit_status)},
        {"open-agent", flag(&peer_options::open_agent)},
        {"open-x11", flag(&peer_options::open_x11)},
        {"open-port", text(&peer_options::open_port)},
        {"close-order", text(&peer_options::close_order)},
        {"hostile", text(&peer_options::hostile)},
        {"hostile-at", text(&peer_options::hostile_at)},
    };
    return options;
}

}  // namespace

bool peer_option_is_flag(const std::string& name)
{
    // A flag doesn't take the next argument: without this list, --once --port 22 would use --port
    // as the value of once.
    return name == "once" || name == "no-auth" || name == "open-agent" || name == "open-x11";
}

bool peer_set_option(peer_options* o, const std::string& name, const std::string& value, std::string* error)
{
    auto found = table().find(name);
    if (found == table().end()) {
        *error = "unknown option " + name;
        return false;
    }
    // A setter that returns false and one that throws, as stoi and stoul do, end in the same
    // message.
    try {
        if (found->second(*o, value))
            return true;
    } catch (const std::exception&) {
    }
    *error = "bad value for " + name + ": " + value;
    return false;
}

// Applies items such as "once;auths=password" from left to right, and an item without '=' gets the
// value 1. A value can't hold ';', since the split comes first. On failure the earlier items stay
// applied, so the caller must reset *o.
bool peer_apply_line(peer_options* o, const std::string& line, std::string* error)
{
    std::set<std::string> replaced;
    for (const std::string& item : split(line, ';')) {
        size_t equals = item.find('=');
        std::string name = item.substr(0, equals);
        std::string value = equals == std::string::npos ? "1" : item.substr(equals + 1);
        // A list named on the control line replaces the command line's.
        if (replaced.insert(name).second) {
            // Reached at the first mention of a name, so "rsa-key=a;rsa-key=b" drops the old keys
            // once and keeps both new ones.
            if (name == "rsa-key")
                o->rsa_keys.clear();
            else if (name == "refuse")
                o->refuse.clear();
        }
        if (!peer_set_option(o, name, value, error))
            return false;
    }
    return true;
}
