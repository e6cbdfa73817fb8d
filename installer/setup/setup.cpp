// corvantis-setup: installs the platform below %LOCALAPPDATA%\Corvantis on the
// first run, then writes and runs the desktop launcher on every run.
#include "embed_platform.h"
#include "platform_pin.h"  // PLATFORM_ZIP_SHA256, generated with the archive
#include "utils.h"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

using setup::PATH_BUF;

constexpr DWORD ENV_BUF = 1024;   // wide characters for an environment value
constexpr int ANSI_BUF = 1024;    // bytes for a path in the ANSI code page
constexpr int LAUNCHER_BUF = 4096;

// The install root's path as the console shows it; every other byte printed
// is ASCII.
void print_path(const wchar_t* path) {
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = CP_ACP;
  char buf[PATH_BUF * 4];
  int n = WideCharToMultiByte(cp, 0, path, -1, buf, sizeof buf, nullptr, nullptr);
  if (n > 0) std::fputs(buf, stdout);
}

bool is_file(const wchar_t* path) {
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// SHA-256 of the embedded archive against the pinned value.
bool self_check() {
  DWORD len = PLATFORM_ZIP_LEN;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR digest[32];
  bool hashed = false;
  if (BCryptOpenAlgorithmProvider(&alg, L"SHA256", nullptr, 0) == 0 &&
      BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
      BCryptHashData(hash, const_cast<PUCHAR>(PLATFORM_ZIP), len, 0) == 0 &&
      BCryptFinishHash(hash, digest, sizeof digest, 0) == 0)
    hashed = true;
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  if (!hashed) return false;
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::strcmp(hex, PLATFORM_ZIP_SHA256) == 0;
}

// Writes the desktop launcher, runs it and prints where the apps are. Does
// nothing without USERPROFILE; nothing here can fail the run.
void launch(const wchar_t* root, const wchar_t* app) {
  wchar_t profile[ENV_BUF];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, ENV_BUF);
  // A value that does not fit leaves the buffer unwritten: treated as absent.
  if (n == 0 || n >= ENV_BUF) return;

  wchar_t launcher[PATH_BUF];
  _snwprintf(launcher, PATH_BUF, L"%ls\\Desktop\\Corvantis Platform.cmd", profile);
  launcher[PATH_BUF - 1] = L'\0';

  char root_a[ANSI_BUF] = {0};
  char app_a[ANSI_BUF] = {0};
  int ok_root = WideCharToMultiByte(CP_ACP, 0, root, -1, root_a, ANSI_BUF, nullptr, nullptr);
  int ok_app = WideCharToMultiByte(CP_ACP, 0, app, -1, app_a, ANSI_BUF, nullptr, nullptr);

  // A path too long for the code page's buffer would name a wrong folder:
  // the launcher is then neither written nor run.
  if (ok_root > 0 && ok_app > 0) {
    char text[LAUNCHER_BUF];
    int len = std::snprintf(text, sizeof text,
                            "@echo off\r\n"
                            "cd /d \"%s\\app\"\r\n"
                            "curl -s http://127.0.0.1:8791/api/health >nul 2>&1\r\n"
                            "if errorlevel 1 (\r\n"
                            "  start \"Corvantis server\" /min \"%s\\corvantis-server.exe\"\r\n"
                            "  timeout /t 3 >nul\r\n"
                            ")\r\n"
                            "start \"\" http://127.0.0.1:8791/rider\r\n"
                            "start \"\" http://127.0.0.1:8791/driver\r\n"
                            "start \"\" http://127.0.0.1:8791/console\r\n",
                            root_a, app_a);
    if (len > 0 && len < LAUNCHER_BUF) {
      setup::write_file(launcher, text, static_cast<DWORD>(len));
      wchar_t cmd[PATH_BUF];
      _snwprintf(cmd, PATH_BUF, L"cmd.exe /c \"%ls\"", launcher);
      cmd[PATH_BUF - 1] = L'\0';
      setup::run_wait(cmd, root);
    }
  }

  std::fputs("\nCorvantis is open in your browser:\n"
             "  Rider:   http://127.0.0.1:8791/rider\n"
             "  Driver:  http://127.0.0.1:8791/driver\n"
             "  Console: http://127.0.0.1:8791/console\n",
             stdout);
}

// Unpacks the platform archive into the app directory and marks the install
// complete. Returns the failure message, or nullptr on success.
const char* install(const wchar_t* root, const wchar_t* app, const wchar_t* dl, const wchar_t* marker) {
  if (!self_check())
    return "ERROR: the embedded platform archive failed its self-check.\nNothing was installed.\n";

  wchar_t zip[PATH_BUF];
  _snwprintf(zip, PATH_BUF, L"%ls\\platform.zip", dl);
  zip[PATH_BUF - 1] = L'\0';
  if (!setup::write_file(zip, PLATFORM_ZIP, PLATFORM_ZIP_LEN)) return "ERROR: could not write the platform archive.\n";

  wchar_t cmd[PATH_BUF];
  _snwprintf(cmd, PATH_BUF, L"tar.exe -xf \"%ls\" -C \"%ls\"", zip, app);
  cmd[PATH_BUF - 1] = L'\0';
  std::fputs("Installing the Corvantis platform ...\n", stdout);
  std::fflush(stdout);  // before the tool's own output in the same console
  if (!setup::run_wait(cmd, root)) return "ERROR: platform extraction failed.\n";

  setup::write_file(marker, "installed", 9);
  std::fputs("Installed in ", stdout);
  print_path(root);
  std::fputs("\n", stdout);
  return nullptr;
}

int closing_prompt(int code) {
  std::fputs("\nPress Enter to close.\n", stdout);
  std::fflush(stdout);
  std::getchar();  // also returns at the end of input
  return code;
}

}  // namespace

int wmain(int, wchar_t**, wchar_t**) {
  // Messages reach the stream exactly as written, line feeds untranslated.
  _setmode(_fileno(stdout), _O_BINARY);

  std::fputs("Corvantis Platform v0 - setup\n"
             "This installs the Corvantis platform (rider app, driver app,\n"
             "dispatch console) on this computer and opens it.\n"
             "Everything the platform needs is inside this program: nothing is\n"
             "downloaded, and no internet connection is needed. The platform runs\n"
             "entirely on this machine.\n\n",
             stdout);

  wchar_t local[ENV_BUF];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, ENV_BUF);
  if (n == 0 || n >= ENV_BUF) {
    std::fputs("ERROR: LOCALAPPDATA not found.\n", stdout);
    return closing_prompt(1);
  }

  wchar_t root[PATH_BUF], app[PATH_BUF], dl[PATH_BUF], marker[PATH_BUF];
  _snwprintf(root, PATH_BUF, L"%ls\\Corvantis", local);
  _snwprintf(app, PATH_BUF, L"%ls\\app", root);
  _snwprintf(dl, PATH_BUF, L"%ls\\dl", root);
  _snwprintf(marker, PATH_BUF, L"%ls\\install-complete.txt", root);

  if (is_file(marker)) {
    std::fputs("Already installed in ", stdout);
    print_path(root);
    std::fputs(" - launching.\n", stdout);
  } else {
    setup::mkdirs(dl);  // also creates the install root
    setup::mkdirs(app);
    if (const char* failure = install(root, app, dl, marker)) {
      std::fputs(failure, stdout);
      std::fflush(stdout);
      setup::del_tree(root);
      return closing_prompt(1);
    }
  }

  std::fflush(stdout);  // the launcher shares this console
  launch(root, app);
  return closing_prompt(0);
}
