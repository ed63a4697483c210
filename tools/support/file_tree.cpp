/*
 * Builds sample trees, writes them to a temporary folder, reads them back, and converts them to
 * the shell's clipboard formats. listing_of and descriptor_of turn a tree into descriptor bytes;
 * files_in undoes the latter, and paste_tree uses it to fetch contents by index and rebuild a tree
 * that can be compared with the first. The backslash that marks a folder in a tree becomes a flag
 * in a listing and is put back on pasting.
 */
#include "support/file_tree.h"

#include <shlobj.h>

#include <atomic>
#include <fstream>

namespace standin {
namespace fs = std::filesystem;

Tree sample_tree() {
  return {{L"top\\", {}},
          {L"top\\empty.bin", {}},
          {L"top\\hollow\\", {}},
          {L"top\\größe 日本語\\", {}},
          {L"top\\größe 日本語\\a..b.txt", text("grüß dich")},
          {L"top\\large.bin", noise(700'001)},
          {L"loose.txt", noise(1)}};
}

namespace {

fs::path fresh_folder() {
  static std::atomic<int> made;
  const std::string name =
      "quillet-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  // The counter keeps two folders apart when one process makes them within the same clock tick.
  return fs::temp_directory_path() / (name + "-" + std::to_string(made++));
}

}  // namespace

TemporaryFolder::TemporaryFolder() : path(fresh_folder()) { fs::create_directories(path); }

TemporaryFolder::~TemporaryFolder() {
  // With an error code, remove_all does not throw when a file is still open, which in a destructor
  // would end the program.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::vector<std::wstring> TemporaryFolder::write(const Tree& tree) const {
  std::vector<std::wstring> top;
  for (const auto& [name, bytes] : tree) {
    const bool folder = name.ends_with(L'\\');
    // The bool counts as 0 or 1, so only a folder loses its last character: "top\hollow\" becomes
    // "top\hollow".
    const fs::path target = path / name.substr(0, name.size() - folder);
    if (folder) {
      // A map yields "top\" before "top\empty.bin", so a folder listed in the tree exists before
      // its files are opened; ofstream would not create it.
      fs::create_directories(target);
    } else {
      std::ofstream(target, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    }
    if (target.parent_path() == path) top.push_back(target.wstring());
  }
  return top;
}

Tree TemporaryFolder::read() const {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
    const std::wstring name = entry.path().lexically_relative(path).wstring();
    if (entry.is_directory()) {
      tree[name + L'\\'];
    } else {
      std::ifstream file(entry.path(), std::ios::binary);
      tree[name].assign(std::istreambuf_iterator<char>(file), {});
    }
  }
  return tree;
}

Bytes drop_list(const std::vector<std::wstring>& paths) {
  Build list;
  list.add(raw(DROPFILES{sizeof(DROPFILES), {}, FALSE, TRUE}));
  for (const std::wstring& path : paths) list.add(text(path));
  // One more zero after the last path ends the list.
  return list.u16(0);
}

Bytes descriptor_of(const std::vector<ListedFile>& files) {
  Build descriptor;
  descriptor.u32(files.size());
  for (const ListedFile& file : files) {
    // Zeroed first, so a name shorter than MAX_PATH is terminated although copy adds no zero.
    FILEDESCRIPTORW record{};
    record.dwFlags = FD_ATTRIBUTES | FD_FILESIZE;
    record.dwFileAttributes = file.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // A size of 5 GiB, 0x140000000, is split into 1 here and 0x40000000 below.
    record.nFileSizeHigh = static_cast<DWORD>(file.size >> 32);
    record.nFileSizeLow = static_cast<DWORD>(file.size);
    file.name.copy(record.cFileName, MAX_PATH);
    descriptor.add(raw(record));
  }
  return descriptor;
}

std::vector<ListedFile> files_in(ByteSpan descriptor) {
  std::vector<ListedFile> files;
  // An empty descriptor gives no files; the test comes first because there is no count to read.
  for (std::size_t i = 0; !descriptor.empty() && i < field<UINT>(descriptor, 0); ++i) {
    // The records follow the four-byte count without a gap, so with 592 bytes each, record 2
    // starts at 1188.
    const auto record = field<FILEDESCRIPTORW>(descriptor, sizeof(UINT) + i * sizeof(FILEDESCRIPTORW));
    files.push_back({record.cFileName, std::uint64_t{record.nFileSizeHigh} << 32 | record.nFileSizeLow,
                     (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, record.dwFlags});
  }
  return files;
}

std::vector<ListedFile> listing_of(const Tree& tree) {
  std::vector<ListedFile> files;
  for (const auto& [name, bytes] : tree) {
    const bool folder = name.ends_with(L'\\');
    files.push_back({name.substr(0, name.size() - folder), bytes.size(), folder});
  }
  return files;
}

// Any failure, of the descriptor or of a single file, discards what was pasted so far and returns
// that result with an empty tree.
PastedTree paste_tree(const Outcome& descriptor, const std::function<Outcome(std::uint32_t)>& read_file) {
  if (FAILED(descriptor.result)) return {descriptor.result, {}};
  PastedTree pasted{S_OK, {}};
  std::uint32_t index = 0;
  for (const ListedFile& file : files_in(descriptor.data)) {
    Outcome contents = file.folder ? Outcome{S_OK, {}} : read_file(index);
    if (FAILED(contents.result)) return {contents.result, {}};
    pasted.tree[file.folder ? file.name + L'\\' : file.name] = std::move(contents.data);
    // Folders take an index too, though they are not read. In a listing of the sample tree
    // top\large.bin is only the fourth file but has index 6.
    ++index;
  }
  return pasted;
}

Outcome read_to_end(const std::function<Outcome(std::uint32_t)>& read) {
  constexpr std::uint32_t kChunk = 256 << 10;
  // Only an empty piece ends the loop, not a short one. If each read is filled as far as possible,
  // 700,001 bytes take three reads with data and a fourth that is empty.
  for (Build whole;;) {
    const Outcome piece = read(kChunk);
    if (FAILED(piece.result)) return {piece.result, {}};
    if (piece.data.empty()) return {S_OK, std::move(whole)};
    whole.add(piece.data);
  }
}

}  // namespace standin
