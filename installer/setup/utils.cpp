/*
 * Windows helpers for setup create a directory chain, write a whole file in one call, run a child
 * with a bounded wait for its exit code, and remove a tree through cmd.exe. mkdirs, run_wait_ms
 * and del_tree copy their path or command into a fixed PATH_BUF buffer and do nothing when it
 * would not fit.
 */
#include "utils.h"

#include <cwchar>

namespace setup {

void mkdirs(const wchar_t* path) {
  wchar_t buf[PATH_BUF];
  if (wcslen(path) >= PATH_BUF) return;
  wcscpy(buf, path);
  // From the second character on, so a leading separator never gives an
  // empty prefix; each prefix before a separator, then the whole path.
  for (wchar_t* p = buf + 1;; ++p) {
    wchar_t c = *p;
    if (c == L'\\' || c == L'/' || c == L'\0') {
      *p = L'\0';
      DWORD a = GetFileAttributesW(buf);
      // An existing directory is left alone. A file in the way makes CreateDirectoryW fail, and
      // that failure is ignored.
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) CreateDirectoryW(buf, nullptr);
      *p = c;
      if (c == L'\0') break;
    }
  }
}

int write_file(const wchar_t* path, const void* data, DWORD n) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  BOOL ok = WriteFile(h, data, n, &written, nullptr);
  CloseHandle(h);
  return ok && written == n ? 1 : 0;
}

int run_wait_ms(const wchar_t* cmdline, const wchar_t* cwd, DWORD wait_ms) {
  wchar_t buf[PATH_BUF];  // CreateProcessW may write into its command line
  if (wcslen(cmdline) >= PATH_BUF) return 0;
  wcscpy(buf, cmdline);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  if (!CreateProcessW(nullptr, buf, nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi)) return 0;
  // The wait's own result is unchecked: the exit-code query below decides success, and a child
  // still running is not terminated.
  WaitForSingleObject(pi.hProcess, wait_ms);
  DWORD code = 1;  // stands if the query fails; STILL_ACTIVE (259) while it runs
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code == 0 ? 1 : 0;
}

int run_wait(const wchar_t* cmdline, const wchar_t* cwd) { return run_wait_ms(cmdline, cwd, RUN_WAIT_MS); }

void del_tree(const wchar_t* dir) {
  wchar_t buf[PATH_BUF];
  // An n at or above PATH_BUF means the command was cut short, so nothing runs rather than a
  // truncated rd.
  int n = _snwprintf(buf, PATH_BUF, L"cmd.exe /c rd /s /q \"%ls\" 2>nul", dir);
  if (n < 0 || n >= PATH_BUF) return;
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  if (!CreateProcessW(nullptr, buf, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return;
  WaitForSingleObject(pi.hProcess, DEL_TREE_WAIT_MS);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

}  // namespace setup
