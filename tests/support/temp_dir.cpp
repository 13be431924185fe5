#include "support/temp_dir.h"

#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace wz::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wogenzorn-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken write permission away to provoke failures.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace wz::test
