// Test driver for the setup program's utilities and for running a program
// under a chosen environment (Wine's own start-up sets LOCALAPPDATA and
// USERPROFILE, so tests set them here instead):
//   utilprobe mkdirs PATH
//   utilprobe write PATH TEXT          prints write_file's result
//   utilprobe run_wait CMDLINE CWD [MS] prints run_wait's result (MS: a shorter wait)
//   utilprobe del_tree PATH
//   utilprobe exit N                   ends with exit code N
//   utilprobe hold GO DONE             waits for the file GO, then creates DONE
//   utilprobe env [NAME=VALUE | -NAME]... -- CMDLINE
//                                      runs CMDLINE with the environment changed,
//                                      sharing the standard handles; its exit code
#include "utils.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The rest of this process's command line after the token "--".
const wchar_t* after_dashes() {
  const wchar_t* cl = GetCommandLineW();
  const wchar_t* p = wcsstr(cl, L" -- ");
  return p ? p + 4 : nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring op = argv[1];
  if (op == L"mkdirs" && argc == 3) {
    setup::mkdirs(argv[2]);
  } else if (op == L"write" && argc == 4) {
    std::string bytes;
    for (const wchar_t* p = argv[3]; *p; ++p) bytes.push_back(static_cast<char>(*p));
    std::printf("%d\n", setup::write_file(argv[2], bytes.data(), static_cast<DWORD>(bytes.size())));
  } else if (op == L"run_wait" && (argc == 4 || argc == 5)) {
    int r = argc == 5 ? setup::run_wait_ms(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])))
                      : setup::run_wait(argv[2], argv[3]);
    std::printf("%d\n", r);
  } else if (op == L"del_tree" && argc == 3) {
    setup::del_tree(argv[2]);
  } else if (op == L"exit" && argc == 3) {
    return _wtoi(argv[2]);
  } else if (op == L"hold" && argc == 4) {
    while (!exists(argv[2])) Sleep(50);
    setup::write_file(argv[3], "done", 4);
  } else if (op == L"env") {
    const wchar_t* cmd = after_dashes();
    if (!cmd) return 2;
    for (int i = 2; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
      std::wstring a = argv[i];
      if (a[0] == L'-') {
        SetEnvironmentVariableW(a.c_str() + 1, nullptr);
      } else {
        auto eq = a.find(L'=');
        SetEnvironmentVariableW(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str());
      }
    }
    std::wstring buf = cmd;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 127;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
  } else {
    return 2;
  }
  return 0;
}
