#include "platform/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/check.hpp"
#include "platform/fatal.hpp"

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

// A finite value too wide for its field: the exponent form with as many digits as fit
// (1.2346E4, -5E-300); asterisks only where not even one digit and its exponent fit.
std::string exponentFit(double value, int w) {
    for (int digits = std::max(1, w - 2); digits >= 1; --digits) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*E", digits - 1, value);
        const std::string s = buffer;
        const std::size_t e = s.find('E');
        const std::string text = s.substr(0, e) + "E" + std::to_string(std::atoi(s.c_str() + e + 1));
        if (static_cast<int>(text.size()) <= w) return padLeft(text, w);
    }
    return stars(w);
}

// Fit into w columns: drop a leading "0" before the point when needed, else the exponent form.
std::string fit(std::string s, int w, double value) {
    if (static_cast<int>(s.size()) > w) {
        if (s.compare(0, 2, "0.") == 0)
            s.erase(0, 1);
        else if (s.compare(0, 3, "-0.") == 0)
            s.erase(1, 1);
    }
    if (static_cast<int>(s.size()) > w) return exponentFit(value, w);
    return padLeft(s, w);
}

// A fixed-point value too wide for its field: fewer decimals while any stay (-999.99 in F7.3),
// else the exponent form.
std::string fixedFit(double value, int w, int d) {
    for (int fewer = d - 1; fewer >= 1; --fewer) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%.*f", fewer, value);
        std::string s = buffer;
        dropNegativeZero(s);
        if (static_cast<int>(s.size()) <= w) return padLeft(s, w);
    }
    return exponentFit(value, w);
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

constexpr double listingTolerance = 1.0e-9;  // relative, for a card too long for its exact texts
constexpr int toleranceDigits = 10;          // significant digits that always come within it
constexpr int exactDigitLimit = 17;          // significant digits that give any double back
constexpr std::size_t listingColumns = 132;

std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Locale-free and correctly rounded, as the card reader converts a real.
bool readNumber(const std::string& text, double& value) {
    if (text.empty() || text[0] == '+') return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == end;
}

bool withinTolerance(double read, double value) {
    return std::fabs(read - value) <= listingTolerance * std::fabs(value);
}

// A decimal: its sign, its significant digits (trailing zeros dropped) and the decimal exponent of
// the first digit.
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Splits a text of the form [-]d[.ddd]e[+-]xx.
Decimal splitScientific(const std::string& s) {
    Decimal d;
    d.negative = s[0] == '-';
    const std::size_t e = s.find_first_of("eE");
    for (std::size_t i = d.negative ? 1 : 0; i < e; ++i)
        if (s[i] != '.') d.digits += s[i];
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.exponent = std::atoi(s.c_str() + e + 1);
    return d;
}

// The fewest digits that read back as the value exactly (to_chars gives the shortest round trip).
Decimal shortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    WIRAX_ASSERT(result.ec == std::errc());
    return splitScientific(std::string(buffer, result.ptr));
}

// The value rounded to the given number of significant digits.
Decimal roundedDecimal(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    return splitScientific(buffer);
}

// The shorter of the plain form (always with a point) and the exponent form.
std::string decimalText(const Decimal& d) {
    const std::string& m = d.digits;
    const int size = static_cast<int>(m.size());
    std::string plain;  // without an exponent
    if (d.exponent < 0)
        plain = "0." + std::string(-d.exponent - 1, '0') + m;
    else if (d.exponent + 1 >= size)
        plain = m + std::string(d.exponent + 1 - size, '0') + ".";
    else
        plain = m.substr(0, d.exponent + 1) + "." + m.substr(d.exponent + 1);
    const std::string scientific =
        m.substr(0, 1) + "." + (size > 1 ? m.substr(1) : "0") + "E" + std::to_string(d.exponent);
    const std::string& shorter = plain.size() <= scientific.size() ? plain : scientific;
    return d.negative ? "-" + shorter : shorter;
}

// A listed text must give the value back exactly.
bool listedTextReadsBack(const std::string& text, const ListedField& f) {
    if (f.layout == ListedField::Layout::integer) return trimmed(text) == std::to_string(f.integerValue);
    double read = 0.0;
    return readNumber(trimmed(text), read) && read == f.realValue;
}

std::string listedLayout(const ListedField& f) {
    switch (f.layout) {
        case ListedField::Layout::integer:
            return fmtI(f.integerValue, f.width);
        case ListedField::Layout::fixed:
            return fmtF(f.realValue, f.width, f.decimals);
        default:
            return fmtE0(f.realValue, f.width, f.decimals);
    }
}

bool nonFinite(const ListedField& f) {
    return f.layout != ListedField::Layout::integer && !std::isfinite(f.realValue);
}

// The shortest exact text, or with more than `digits` significant digits the value rounded to them.
std::string shortestText(const ListedField& f, int digits = exactDigitLimit) {
    if (nonFinite(f)) return trimmed(listedLayout(f));
    if (f.layout == ListedField::Layout::integer) return std::to_string(f.integerValue);
    if (f.realValue == 0.0) return "0.";
    const Decimal exact = shortestDecimal(f.realValue);
    if (static_cast<int>(exact.digits.size()) <= digits) return decimalText(exact);
    return decimalText(roundedDecimal(f.realValue, digits));
}

// The listed layout when it reads back and stands apart from the field before it (the first field
// may touch the mnemonic: the reader starts the fields at column 3); otherwise the widened text.
std::string listedFieldText(const ListedField& f, bool first) {
    const std::string text = (f.blankBefore ? " " : "") + listedLayout(f);
    if (nonFinite(f)) return text;
    if ((first || text[0] == ' ') && listedTextReadsBack(text, f)) return text;
    const std::string wide = shortestText(f);
    const int columns = f.width + (f.blankBefore ? 1 : 0);
    if (static_cast<int>(wide.size()) < columns) return padLeft(wide, columns);
    return " " + wide;
}

std::string fixedByPrintf(double value, int d) {
    const int size = std::snprintf(nullptr, 0, "%.*f", d, value);
    std::string s(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%.*f", d, value);
    s.pop_back();
    return s;
}

}  // namespace

std::string fmtI(long long value, int w) {
    WIRAX_ASSERT(w >= 1);
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) > w) return stars(w);
    return padLeft(s, w);
}

std::string fmtF(double value, int w, int d) {
    WIRAX_ASSERT(w >= 1 && d >= 0);
    if (!std::isfinite(value)) return stars(w);
    if (std::fabs(value) >= 1e300) return exponentFit(value, w);
    // The correctly rounded digits, as printf gives them, at half its cost (a segment listing of 1200
    // lines formats 8400 of them).
    char buffer[512];
    const auto digits = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, d);
    std::string s = digits.ec == std::errc() ? std::string(buffer, digits.ptr) : fixedByPrintf(value, d);
    dropNegativeZero(s);
    if (static_cast<int>(s.size()) > w && std::fabs(value) >= 1.0) return fixedFit(value, w, d);
    return fit(s, w, value);
}

std::string fmtE(double value, int w, int d) {
    WIRAX_ASSERT(w >= 1 && d >= 0);
    if (!std::isfinite(value)) return stars(w);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", d, value);
    std::string s = buffer;
    const std::size_t e = s.find('E');
    const int exponent = std::atoi(s.c_str() + e + 1);
    const std::string tail = exponentText(exponent);
    if (tail.empty()) return exponentFit(value, w);
    s = s.substr(0, e) + tail;
    dropNegativeZero(s);
    return fit(s, w, value);
}

std::string fmtE0(double value, int w, int d) {
    WIRAX_ASSERT(w >= 1 && d >= 0);
    if (!std::isfinite(value)) return stars(w);
    if (d < 1) return exponentFit(value, w);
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
    if (tail.empty()) return exponentFit(value, w);
    std::string out = (negative && !allZero ? "-0." : "0.") + digits + tail;
    return fit(out, w, value);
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

ListedField listedInteger(long long value, int w) {
    ListedField f;
    f.layout = ListedField::Layout::integer;
    f.integerValue = value;
    f.width = w;
    return f;
}

ListedField listedFixed(double value, int w, int d) {
    ListedField f;
    f.realValue = value;
    f.width = w;
    f.decimals = d;
    return f;
}

ListedField listedExponent(double value, int w, int d) {
    ListedField f = listedFixed(value, w, d);
    f.layout = ListedField::Layout::exponentBelowOne;
    return f;
}

ListedField afterBlank(ListedField field) {
    field.blankBefore = true;
    return field;
}

std::string listedCardLine(const std::string& mnemonic, const std::vector<ListedField>& fields) {
    std::string line = mnemonic;
    for (std::size_t n = 0; n < fields.size(); ++n) line += listedFieldText(fields[n], n == 0);
    if (line.size() <= listingColumns) return line;
    // Closed up, then with fewer digits for the fields that need the most, down to what still
    // comes within the tolerance.
    for (int digits = exactDigitLimit; digits >= toleranceDigits; --digits) {
        line = mnemonic;
        for (const ListedField& f : fields) line += " " + shortestText(f, digits);
        if (line.size() <= listingColumns) return line;
    }
    fatalStop({freeLine({"THE", mnemonic, "CARD DOES NOT FIT INTO 132 COLUMNS OF OUTPUT.WAM"})});
}

std::string faithfulReal(double value) {
    if (!std::isfinite(value)) return "*";
    if (value == 0.0) return "0.";
    return decimalText(shortestDecimal(value));
}

bool readsBackAs(const std::string& text, double value) {
    double read = 0.0;
    return readNumber(trimmed(text), read) && withinTolerance(read, value);
}

}  // namespace wirax
