#pragma once
// Fixed-width output fields. A real too wide for its field is printed in the exponent form with as
// many digits as fit (1.2346E4); asterisks stand for a value that is not finite, an integer too
// wide for its field, or a real whose exponent alone does not fit.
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

// Card lines of the deck listing (OUTPUT.WAM), which is run again as a model deck: every number
// must read back, through the card reader, as exactly the value the design used.
struct ListedField {
    enum class Layout { integer, fixed, exponentBelowOne };  // Iw, Fw.d, Ew.d with 0.ddddE+ee
    Layout layout = Layout::fixed;
    long long integerValue = 0;
    double realValue = 0.0;
    int width = 0;
    int decimals = 0;
    bool blankBefore = false;  // one blank column ahead of the field, part of the layout
};
ListedField listedInteger(long long value, int w);
ListedField listedFixed(double value, int w, int d);
ListedField listedExponent(double value, int w, int d);
ListedField afterBlank(ListedField field);

// The mnemonic and the fields in order. A field whose listed layout reads back exactly keeps it;
// any other field widens to the shortest exact text, right-aligned in its columns when it fits
// after a blank, else one blank and the text. A line that then exceeds 132 columns is written with
// one blank and the shortest exact text per field; if it still does, the fields with the most
// digits are rounded to 16, 15, ... down to 10 significant digits (within a relative 1E-9) until
// it fits; one that never does is a fatal stop. A non-finite value cannot be listed and keeps its
// asterisks.
std::string listedCardLine(const std::string& mnemonic, const std::vector<ListedField>& fields);

// The shortest decimal text, with a point, that reads back as exactly the value ("*" when not
// finite).
std::string faithfulReal(double value);
// True when the text (blanks around it allowed) reads as a number within the tolerance above.
bool readsBackAs(const std::string& text, double value);

}  // namespace wirax
