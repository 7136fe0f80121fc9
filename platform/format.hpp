#pragma once
// Fixed-width output fields. A value that does not fit its field is printed as w asterisks.
#include <string>
#include <vector>

namespace wirax {

std::string fmtI(long long value, int w);          // Iw
std::string fmtF(double value, int w, int d);      // Fw.d
std::string fmtE(double value, int w, int d);      // Ew.d, one digit before the point: 1.2345E+01
std::string fmtE0(double value, int w, int d);     // Ew.d, mantissa below one: 0.1234E+02
std::string fmtA(const std::string& text, int w);  // text right-aligned in w columns
std::string freeReal(double value);                // a real in free format (no padding)
std::string freeInt(long long value);
// A free-format line: one leading blank, items separated by one blank.
std::string freeLine(const std::vector<std::string>& items);

}  // namespace wirax
