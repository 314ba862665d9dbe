// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace sorvanta::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes `content` to the file at `relative`, creating missing folders.
    std::string write(const std::string& relative, const std::string& content = {}) const;
    std::string mkdir(const std::string& relative) const;

private:
    std::string path_;
};

}  // namespace sorvanta::test
