// The Win32 services of the session's tools under Wine: print jobs, the jump
// list, help files and the duplicated configuration block. Where Wine lacks
// the interface (the shell's destination list, a printer), the call must
// fail quietly and the rest go on.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/help_seam.h"
#include "foundation/misc.h"
#include "foundation/config/registry_store.h"
#include "session/commands.h"
#include "session/commands_win32.h"
#include "session/help.h"
#include "session/jumplist.h"
#include "session/printing.h"

namespace {

// The frontend's hook is a plain function without a context, so the logged lines are collected in
// a global.
std::vector<std::string> event_log;

frontend_operations recording_frontend()
{
    frontend_operations ops{};
    ops.event_log_add = [](const char* text) { event_log.emplace_back(text); };
    return ops;
}

TEST(Printing, MissingPrinterGivesNoJobAndALogEntry)
{
    frontend_operations ops = recording_frontend();
    frontend_install(&ops);
    event_log.clear();
    // Starting at -1 shows that printer_list_start writes the count even when there are no
    // printers.
    int32_t count = -1;
    printer_list* list = printer_list_start(&count);
    EXPECT_GE(count, 0);
    // Valid indexes run from 0 to count - 1. The index just past the end, a negative one and a
    // null list must all give null instead of a read outside the list.
    EXPECT_EQ(printer_list_name(list, count), nullptr);
    EXPECT_EQ(printer_list_name(list, -1), nullptr);
    printer_list_finish(list);
    EXPECT_EQ(printer_list_name(nullptr, 0), nullptr);

    print_job* job = print_job_start("No Such Printer 4711");
    EXPECT_EQ(job, nullptr);
    // Writing to and ending a null job must do nothing, so a caller need not test the job before
    // each call. The single log entry checked below shows that these two calls add no message of
    // their own.
    print_job_write(job, "abc", 3);
    print_job_end(job);
    ASSERT_EQ(event_log.size(), 1u);
    EXPECT_NE(event_log[0].find("No Such Printer 4711"), std::string::npos);
    // ops is a local variable, so it is uninstalled before the function returns.
    frontend_install(nullptr);
}

// The list comes back as one allocated block of several names, which the caller has to release
// with checked_free after splitting it.
bool recent_has(const char* name)
{
    char* multi = store_recent_list();
    bool found = false;
    for (const std::string& n : jumplist_split_list(multi))
        found = found || n == name;
    checked_free(multi);
    return found;
}

TEST(JumpList, RecentListIsKeptWhenTheShellHasNoDestinationList)
{
    // The shell's destination list is a COM object, so COM is started on this thread first and
    // closed at the end.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    jumplist_install();
    store_jumplist().add_session("jump list test");
    EXPECT_TRUE(recent_has("jump list test"));
    // Rebuilding and clearing may find no shell list to work on; the stored list must still accept
    // the removal afterwards.
    jumplist_rebuild();
    jumplist_clear();
    store_jumplist().remove_session("jump list test");
    EXPECT_FALSE(recent_has("jump list test"));
    store_install_jumplist_hooks(nullptr);
    CoUninitialize();
}

std::string beside_exe(const char* name)
{
    char path[2048];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // GetModuleFileNameA returns the length without the terminator, so the string is built from
    // exactly n characters.
    return help_file_beside(std::string(path, n), name);
}

TEST(Help, FilesBesideTheExecutableDecide)
{
    // Files left by an earlier run that stopped halfway would make the first checks fail.
    DeleteFileA(beside_exe("kevra.chm").c_str());
    DeleteFileA(beside_exe("kevra.hlp").c_str());
    help_setup();
    EXPECT_FALSE(help_files_available());
    EXPECT_FALSE(help_available());
    help_open(nullptr, nullptr);  // nothing to show: nothing happens
    help_close(nullptr);

    // An empty file is enough, because its presence is what counts. help_setup must run again to
    // notice it.
    FILE* f = std::fopen(beside_exe("kevra.hlp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    help_setup();
    EXPECT_TRUE(help_files_available());
    EXPECT_TRUE(help_available());
    // The file is still there, so this shows that shutdown itself ends the availability.
    help_shutdown();
    EXPECT_FALSE(help_available());
    DeleteFileA(beside_exe("kevra.hlp").c_str());
}

TEST(Duplicate, InheritedBlockIsCheckedAndWiped)
{
    auto config = std::make_unique<session_config>();
    std::strcpy(config->HostName, "dup.example");
    // The mapping is backed by the paging file, not by a named file, and is just large enough for
    // one packed block.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        DWORD(duplicate_block_size()), nullptr);
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    duplicate_pack(*config, view);
    // The reader gets a handle of its own, as an inheriting process would, while this test keeps
    // its mapping and view to look at the memory afterwards.
    HANDLE second = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &second, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    char text[32];
    // The handle travels as text, in the form %p prints, and the reader turns it back into a
    // handle.
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(second));
    auto copy = std::make_unique<session_config>();
    ASSERT_TRUE(session_read_inherited_config(text, copy.get()));
    EXPECT_STREQ(copy->HostName, "dup.example");
    // This view shows the same memory the reader mapped, so its wiping is visible here. One byte
    // left over would leave part of the configuration readable.
    const unsigned char* bytes = static_cast<const unsigned char*>(view);
    size_t nonzero = 0;
    for (size_t i = 0; i < duplicate_block_size(); i++)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    // A wiped block, a bad handle text or no handle give nothing.
    EXPECT_FALSE(session_read_inherited_config("0", copy.get()));
    EXPECT_FALSE(session_read_inherited_config("zz", copy.get()));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

}  // namespace
