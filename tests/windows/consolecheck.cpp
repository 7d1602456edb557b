// Windows builds only: runs a program in a console of its own and prints what
// the console then shows, row by row in UTF-8, so that a test reads what a
// user would see rather than what a pipe carries (tests/windows/wine_smoke.sh).
//   orbis-console-check.exe COLUMNS PROGRAM [ARGS...]
// COLUMNS is the console's width. Exit status: the program's, or 100 when
// the console could not be made or read.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

int fail(HANDLE out, const char* what) {
  const std::string text = std::string("console check: ") + what + " failed (" + std::to_string(GetLastError()) + ")\n";
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return 100;
}

// The command line of the program: the arguments from the third on, as given.
std::wstring childCommandLine() {
  const wchar_t* p = GetCommandLineW();
  for (int skip = 0; skip < 2; ++skip) {
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'"') quoted = !quoted;
      ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
  }
  return p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc < 3) return fail(report, "usage: COLUMNS PROGRAM [ARGS...]");
  const SHORT columns = static_cast<SHORT>(std::wcstol(argv[1], nullptr, 10));

  FreeConsole();
  if (!AllocConsole()) return fail(report, "AllocConsole");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE conout = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);
  const HANDLE conin = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  if (conout == INVALID_HANDLE_VALUE || conin == INVALID_HANDLE_VALUE) return fail(report, "opening the console");
  // A window no wider than the buffer: the window first when it shrinks.
  SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), 24};
  SetConsoleWindowInfo(conout, TRUE, &window);
  SetConsoleScreenBufferSize(conout, COORD{columns, 300});
  SetConsoleWindowInfo(conout, TRUE, &window);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = conin;
  si.hStdOutput = conout;
  si.hStdError = conout;
  PROCESS_INFORMATION pi{};
  std::wstring command = childCommandLine();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return fail(report, "CreateProcess");
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD status = 100;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(conout, &info)) return fail(report, "GetConsoleScreenBufferInfo");
  std::string shown = "columns " + std::to_string(info.dwSize.X) + "\n";
  // Up to the cursor's row; each row without its trailing blanks.
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::vector<wchar_t> cells(static_cast<size_t>(info.dwSize.X));
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(conout, cells.data(), info.dwSize.X, COORD{0, row}, &read))
      return fail(report, "ReadConsoleOutputCharacterW");
    std::wstring line(cells.data(), read);
    while (!line.empty() && (line.back() == L' ' || line.back() == L'\0')) line.pop_back();
    shown += "|" + utf8(line) + "\n";
  }
  DWORD written = 0;
  WriteFile(report, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
  return static_cast<int>(status);
}
