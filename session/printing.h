// Raw print jobs for printer pass-through, and the list of printers.
#pragma once

#include <cstdint>

struct printer_list;
struct print_job;

printer_list* printer_list_start(int32_t* count);
const char* printer_list_name(const printer_list* list, int32_t index);
void printer_list_finish(printer_list* list);

print_job* print_job_start(const char* printer);
void print_job_write(print_job* job, const void* data, int32_t length);
void print_job_end(print_job* job);

// Installs the jobs above as the terminal's print sink for this thread.
void printing_install();
