// A regular expression of a "regex:" query, compiled once per search and
// run against names and paths (UTF-16 code units, ignoring case, with the
// JavaScript-compatible options), with a just-in-time compiled matcher.
//
// Backtracking is bounded: a pattern that would backtrack catastrophically
// on some text gives up on that text and says so (limitHit), instead of
// running for minutes.
//
// Threading: one matcher per search, used by one thread.
#pragma once

#include <memory>
#include <string_view>

namespace sorvanta {

class RegexMatcher {
public:
    // Null when `source` is not a valid expression.
    static std::unique_ptr<RegexMatcher> compile(std::u16string_view source);
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Whether the expression occurs anywhere in `text`. False also when the
    // match gave up at its backtracking limit; limitHit() then turns true.
    bool search(const char16_t* text, size_t length) const;
    bool limitHit() const { return limitHit_; }

private:
    struct Impl;
    explicit RegexMatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    mutable bool limitHit_ = false;
};

}  // namespace sorvanta
