#include "platform/format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wirax {

namespace {

std::string stars(int w) {
    return std::string(w > 0 ? w : 0, '*');
}

std::string padLeft(const std::string& s, int w) {
    if (static_cast<int>(s.size()) >= w) return s;
    return std::string(w - s.size(), ' ') + s;
}

// A printed number whose digits are all zero carries no minus sign.
void dropNegativeZero(std::string& s) {
    if (s.empty() || s[0] != '-') return;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == 'E') break;
        if (c >= '1' && c <= '9') return;
    }
    s.erase(0, 1);
}

// Fit into w columns: drop a leading "0" before the point when needed, else asterisks.
std::string fit(std::string s, int w) {
    if (static_cast<int>(s.size()) > w) {
        if (s.compare(0, 2, "0.") == 0)
            s.erase(0, 1);
        else if (s.compare(0, 3, "-0.") == 0)
            s.erase(1, 1);
    }
    if (static_cast<int>(s.size()) > w) return stars(w);
    return padLeft(s, w);
}

// Exponent part in the fixed form: E+dd, or +ddd without the letter for three digits.
std::string exponentText(int e) {
    char buffer[16];
    const int magnitude = std::abs(e);
    if (magnitude > 999) return std::string();
    if (magnitude > 99)
        std::snprintf(buffer, sizeof buffer, "%c%03d", e < 0 ? '-' : '+', magnitude);
    else
        std::snprintf(buffer, sizeof buffer, "E%c%02d", e < 0 ? '-' : '+', magnitude);
    return buffer;
}

}  // namespace

std::string fmtI(long long value, int w) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) > w) return stars(w);
    return padLeft(s, w);
}

std::string fmtF(double value, int w, int d) {
    if (!std::isfinite(value)) return stars(w);
    char buffer[512];
    if (std::fabs(value) >= 1e300) return stars(w);
    std::snprintf(buffer, sizeof buffer, "%.*f", d, value);
    std::string s = buffer;
    dropNegativeZero(s);
    return fit(s, w);
}

std::string fmtE(double value, int w, int d) {
    if (!std::isfinite(value)) return stars(w);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", d, value);
    std::string s = buffer;
    const std::size_t e = s.find('E');
    const int exponent = std::atoi(s.c_str() + e + 1);
    const std::string tail = exponentText(exponent);
    if (tail.empty()) return stars(w);
    s = s.substr(0, e) + tail;
    dropNegativeZero(s);
    return fit(s, w);
}

std::string fmtE0(double value, int w, int d) {
    if (!std::isfinite(value)) return stars(w);
    if (d < 1) return stars(w);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", d - 1, value);
    std::string s = buffer;
    const bool negative = s[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    const std::size_t e = s.find('E');
    std::string digits;
    for (std::size_t i = start; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    int exponent = std::atoi(s.c_str() + e + 1);
    if (value != 0.0) exponent += 1;
    bool allZero = digits.find_first_not_of('0') == std::string::npos;
    if (allZero) exponent = 0;
    const std::string tail = exponentText(exponent);
    if (tail.empty()) return stars(w);
    std::string out = (negative && !allZero ? "-0." : "0.") + digits + tail;
    return fit(out, w);
}

std::string fmtA(const std::string& text, int w) {
    return padLeft(text, w);
}

std::string freeReal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.7G", value);
    std::string s = buffer;
    dropNegativeZero(s);
    return s;
}

std::string freeInt(long long value) {
    return std::to_string(value);
}

std::string freeLine(const std::vector<std::string>& items) {
    std::string line;
    for (const auto& item : items) {
        line += ' ';
        line += item;
    }
    if (line.empty()) line = " ";
    return line;
}

}  // namespace wirax
