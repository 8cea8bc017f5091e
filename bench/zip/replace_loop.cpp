// bench_replace_loop: the Win32 calls that replacing a file safely needs, and nothing else, once
// per file: create a temporary file beside the target, write its data, set its times, flush it
// (as zipx does for every file), close it and move it over the target with MoveFileExW.
//
//   bench_replace_loop DIR FOLDERS FILES SIZE
//
// Replaces FILES files of SIZE bytes, spread folder by folder over FOLDERS folders below DIR
// ("DIR\dNN\fNNNN.bin"); folders and files are made first where missing (untimed). Prints the
// seconds the loop took.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: bench_replace_loop DIR FOLDERS FILES SIZE\n", stderr);
    return 2;
  }
  const std::wstring dir = argv[1];
  const int folders = std::max(1, _wtoi(argv[2]));
  const int files = _wtoi(argv[3]);
  const std::vector<char> data(static_cast<std::size_t>(_wtoi(argv[4])), 'x');
  const auto folderOf = [&](int i) {
    wchar_t name[32];
    swprintf(name, 32, L"\\d%02d", i * folders / std::max(files, 1));
    return dir + name;
  };
  const auto fileOf = [&](int i) {
    wchar_t name[32];
    swprintf(name, 32, L"\\f%04d.bin", i);
    return folderOf(i) + name;
  };
  CreateDirectoryW(dir.c_str(), nullptr);
  for (int i = 0; i < files; ++i) {
    CreateDirectoryW(folderOf(i).c_str(), nullptr);
    HANDLE h = CreateFileW(fileOf(i).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(h);
  }
  FILETIME time{};
  time.dwHighDateTime = 0x01d00000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const std::wstring target = fileOf(i);
    const std::wstring temporary = folderOf(i) + L"\\.bench-replace.tmp";
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
        !SetFileTime(h, &time, &time, &time) || !FlushFileBuffers(h)) {
      return 1;
    }
    CloseHandle(h);
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
