#include "engine/features/search/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace sorvanta {

namespace {

// Enough for any sane pattern on a path; catastrophic backtracking reaches it
// within a few milliseconds.
constexpr uint32_t kMatchLimit = 200000;
constexpr uint32_t kDepthLimit = 10000;

}  // namespace

struct RegexMatcher::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    bool jit = false;

    ~Impl() {
        if (stack) pcre2_jit_stack_free(stack);
        if (context) pcre2_match_context_free(context);
        if (data) pcre2_match_data_free(data);
        if (code) pcre2_code_free(code);
    }
};

RegexMatcher::RegexMatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegexMatcher::~RegexMatcher() = default;

std::unique_ptr<RegexMatcher> RegexMatcher::compile(std::u16string_view source) {
    auto impl = std::make_unique<Impl>();
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    if (compileContext == nullptr) return nullptr;
    // JavaScript semantics: \u escapes, unset back references match empty,
    // '$' only at the very end. No UTF mode: like a JavaScript pattern without
    // the u flag, each UTF-16 unit is one character, so names holding lone
    // surrogates are matched too.
    pcre2_set_compile_extra_options(compileContext, PCRE2_EXTRA_ALT_BSUX);
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                               PCRE2_CASELESS | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY,
                               &error, &offset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (impl->code == nullptr) return nullptr;
    impl->jit = pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE) == 0;
    impl->data = pcre2_match_data_create(1, nullptr);
    impl->context = pcre2_match_context_create(nullptr);
    if (impl->data == nullptr || impl->context == nullptr) return nullptr;
    pcre2_set_match_limit(impl->context, kMatchLimit);
    pcre2_set_depth_limit(impl->context, kDepthLimit);
    if (impl->jit) {
        impl->stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        if (impl->stack) pcre2_jit_stack_assign(impl->context, nullptr, impl->stack);
    }
    return std::unique_ptr<RegexMatcher>(new RegexMatcher(std::move(impl)));
}

bool RegexMatcher::search(const char16_t* text, size_t length) const {
    static const char16_t kEmpty = 0;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(length ? text : &kEmpty);
    const int rc = impl_->jit ? pcre2_jit_match(impl_->code, subject, length, 0, 0, impl_->data, impl_->context)
                              : pcre2_match(impl_->code, subject, length, 0, 0, impl_->data, impl_->context);
    if (rc >= 0) return true;
    if (rc != PCRE2_ERROR_NOMATCH) limitHit_ = true;
    return false;
}

}  // namespace sorvanta
