// UTF-8 inside ZEV, UTF-16 in Windows' wide calls: the one place where a
// name crosses. Both ways are checked by the way back, so that a text that
// Windows would take with a near spelling (an invalid byte, half a
// surrogate pair) is refused instead.
#include <climits>

#include "host/win32/win32_host.h"

namespace {

std::wstring widened(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                   nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(),
                        size);
    return wide;
}

std::string narrowed(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX)
        return {};
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()),
                                   nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), text.data(),
                        size, nullptr, nullptr);
    return text;
}

} // namespace

bool to_wide(std::string_view text, std::wstring& wide) {
    wide = widened(text);
    return text.find('\0') == std::string_view::npos && narrowed(wide) == text;
}

bool to_utf8(std::wstring_view wide, std::string& text) {
    text = narrowed(wide);
    return widened(text) == wide;
}

bool wide_name(std::string_view name, std::wstring& wide) {
    if (to_wide(name, wide))
        return true;
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

std::string utf8_of(std::wstring_view wide) {
    std::string text;
    return to_utf8(wide, text) ? text : std::string();
}

std::string environment(const char* name) {
    std::wstring key;
    to_wide(name, key);
    DWORD need = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (need == 0)
        return {};
    std::wstring value(need, L'\0');
    DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), need);
    value.resize(got < need ? got : 0);
    return utf8_of(value);
}
