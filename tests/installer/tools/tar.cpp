// Test-only stand-in for the system's tar.exe, which Wine lacks: unpacks a ZIP
// archive (stored and deflated entries) with "tar.exe -xf ARCHIVE -C DIR".
// Exit code 0 on success, 1 on any failure.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Little-endian reads, the byte order ZIP uses for its integers; the caller must make sure the
// bytes are within the buffer.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::wstring widen(const std::string& s) {
  // The first call only measures the length and the second converts, so entry names are decoded as
  // UTF-8.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Appends the file to out in 64 KiB chunks; it returns false only when the file cannot be opened.
bool read_all(const wchar_t* path, std::vector<unsigned char>& out) {
  FILE* f = _wfopen(path, L"rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

void make_dirs(std::wstring path) {
  // Creates each prefix that ends before a separator, then the whole path, ignoring failures such
  // as folders that already exist. For example, "C:\a\b" tries "C:", then "C:\a", then "C:\a\b".
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\' || path[i] == L'/') {
      std::wstring prefix = path.substr(0, i);
      CreateDirectoryW(prefix.c_str(), nullptr);
    }
  }
}

bool inflate_raw(const unsigned char* in, size_t n, std::vector<unsigned char>& out, size_t expect) {
  out.resize(expect);
  z_stream z{};
  // Negative window bits select raw deflate with no zlib header, which is the form ZIP entries
  // use.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(expect);
  // One call with Z_FINISH is enough because the output is preallocated to the declared size;
  // success requires exactly that many bytes.
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.total_out == expect;
}

int unpack(const wchar_t* archive, const std::wstring& dest) {
  std::vector<unsigned char> zip;
  if (!read_all(archive, zip) || zip.size() < 22) return 1;
  // Scans backwards from the last offset at which the 22-byte end record could start.
  size_t eocd = zip.size() - 22;
  while (eocd > 0 && u32(&zip[eocd]) != 0x06054b50) --eocd;
  if (u32(&zip[eocd]) != 0x06054b50) return 1;
  unsigned count = u16(&zip[eocd + 10]);
  size_t p = u32(&zip[eocd + 16]);
  DWORD a = GetFileAttributesW(dest.c_str());
  // The destination must already exist as a folder; it is not created.
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return 1;
  for (unsigned i = 0; i < count; ++i) {
    // Each central header is 46 fixed bytes followed by a name, an extra field and a comment.
    if (p + 46 > zip.size() || u32(&zip[p]) != 0x02014b50) return 1;
    unsigned method = u16(&zip[p + 10]);
    std::uint32_t csize = u32(&zip[p + 20]), usize = u32(&zip[p + 24]);
    unsigned nlen = u16(&zip[p + 28]), xlen = u16(&zip[p + 30]), clen = u16(&zip[p + 32]);
    std::uint32_t local = u32(&zip[p + 42]);
    std::string name(reinterpret_cast<const char*>(&zip[p + 46]), nlen);
    // p moves past this header before the checks, so a directory entry's continue still lands on
    // the next header.
    p += 46 + nlen + xlen + clen;
    // Names that contain "..", are empty or start with '/' reject the whole archive.
    if (name.find("..") != std::string::npos || name.empty() || name[0] == '/') return 1;
    std::wstring target = dest + L"\\" + widen(name);
    for (auto& c : target)
      if (c == L'/') c = L'\\';
    if (name.back() == '/') {
      make_dirs(target);
      continue;
    }
    if (local + 30 > zip.size()) return 1;
    // The local header is 30 bytes plus its own name and extra lengths, which may differ from the
    // central header's.
    size_t data = local + 30 + u16(&zip[local + 26]) + u16(&zip[local + 28]);
    if (data + csize > zip.size()) return 1;
    std::vector<unsigned char> bytes;
    // Method 0 entries are copied as stored and method 8 entries are inflated; any other method
    // fails.
    if (method == 0) bytes.assign(&zip[data], &zip[data] + csize);
    else if (method != 8 || !inflate_raw(&zip[data], csize, bytes, usize)) return 1;
    make_dirs(target.substr(0, target.rfind(L'\\')));
    FILE* f = _wfopen(target.c_str(), L"wb");
    if (!f) return 1;
    // An empty file skips fwrite and is still created.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !ok) return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* archive = nullptr;
  const wchar_t* dest = L".";
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    // A flag with no value after it, like any unknown argument, falls through to the error branch.
    if (a == L"-xf" && i + 1 < argc) archive = argv[++i];
    else if (a == L"-C" && i + 1 < argc) dest = argv[++i];
    else {
      std::fprintf(stderr, "tar: unsupported argument\n");
      return 1;
    }
  }
  if (!archive) return 1;
  return unpack(archive, dest);
}
