// Process and file utilities of the setup program. None of them prints.
#pragma once

#include <windows.h>

namespace setup {

// Length of every path and command-line buffer, in wide characters.
inline constexpr int PATH_BUF = 4096;

// How long run_wait and del_tree wait for their child, in milliseconds.
inline constexpr DWORD RUN_WAIT_MS = 120000;
inline constexpr DWORD DEL_TREE_WAIT_MS = 30000;

// Creates every directory along path; '\\' and '/' both separate levels.
// A level that cannot be created (a file in the way) is skipped silently.
void mkdirs(const wchar_t* path);

// Creates or truncates path and writes the n bytes in one write.
// 1 when all bytes were written, else 0 (a partial file stays).
int write_file(const wchar_t* path, const void* data, DWORD n);

// Runs a command line with cwd as the child's working directory, sharing this
// console, and waits for it. 1 when it ended with exit code 0 within the wait.
// A child still running after the wait counts as failed and is left running.
int run_wait(const wchar_t* cmdline, const wchar_t* cwd);
int run_wait_ms(const wchar_t* cmdline, const wchar_t* cwd, DWORD wait_ms);

// Removes a directory tree through the command interpreter, without a window,
// and reports nothing.
void del_tree(const wchar_t* dir);

}  // namespace setup
