// Test-only stand-in for timeout.exe, which Wine lacks: "timeout /t N" sleeps
// N seconds. Each call is recorded in the file named by CORVANTIS_TEST_TIMEOUT_LOG
// (when set), so tests can tell whether a launcher took its start branch.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int seconds = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (_stricmp(argv[i], "/t") == 0) seconds = std::atoi(argv[i + 1]);
  if (const char* log = std::getenv("CORVANTIS_TEST_TIMEOUT_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "timeout /t %d\n", seconds);
      std::fclose(f);
    }
  }
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}
