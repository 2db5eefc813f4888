#pragma once

#include <filesystem>
#include <string>

namespace corvane::test {

// A fresh directory under the system's temporary folder, removed with everything in it when
// the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name, as a UTF-8 string.
    std::string File(const std::string& name) const;
    // Writes `content` to path() / name and returns that path.
    std::string Write(const std::string& name, const std::string& content) const;

  private:
    std::filesystem::path path_;
};

// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace corvane::test
