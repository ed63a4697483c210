#pragma once

#include <filesystem>
#include <functional>
#include <map>

#include "support/bytes.h"

namespace standin {

// Files by their path from the top. A folder's name ends with a backslash.
using Tree = std::map<std::wstring, Bytes>;

// Empty files, an empty folder, names beyond ASCII, and a file that takes several reads.
[[nodiscard]] Tree sample_tree();

// A folder under the temporary directory, for the life of this object.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  // Returns the full paths of the tree's top entries, which a caller that only wants the files may ignore.
  // NOLINTNEXTLINE(modernize-use-nodiscard): writing the files is what it is for.
  std::vector<std::wstring> write(const Tree& tree) const;
  [[nodiscard]] Tree read() const;

  const std::filesystem::path path;
};

[[nodiscard]] Bytes drop_list(const std::vector<std::wstring>& paths);

struct ListedFile {
  std::wstring name;
  std::uint64_t size = 0;
  bool folder = false;
  DWORD flags = 0;
};

// FILEGROUPDESCRIPTORW, both ways.
[[nodiscard]] Bytes descriptor_of(const std::vector<ListedFile>& files);
[[nodiscard]] std::vector<ListedFile> files_in(ByteSpan descriptor);
[[nodiscard]] std::vector<ListedFile> listing_of(const Tree& tree);

// What a program that pastes files makes of a descriptor, given a way to read each file.
struct PastedTree {
  HRESULT result = E_FAIL;
  Tree tree;

  bool operator==(const Tree& expected) const { return result == S_OK && tree == expected; }
  void fields(auto&& each) { each(result, tree); }
};
[[nodiscard]] PastedTree paste_tree(const Outcome& descriptor,
                                    const std::function<Outcome(std::uint32_t index)>& read_file);

// Calls the function until it fails or gives no more bytes.
[[nodiscard]] Outcome read_to_end(const std::function<Outcome(std::uint32_t count)>& read);

}  // namespace standin
