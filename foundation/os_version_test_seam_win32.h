// Test seam of the operating-system version: a test installs a query that
// answers, in place of the system, whether the version is reported. It holds
// for every thread, since the sessions a test starts run on threads of their
// own; null removes it.
#pragma once

using os_version_query = bool (*)();
void os_install_version_query(os_version_query query);
