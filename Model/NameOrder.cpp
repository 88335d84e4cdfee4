/*
 * Walks both names with one index each, taking a whole run of digits at once where both have one
 * and a single character otherwise; the first difference decides.
 */
#include "Model/NameOrder.h"

#include <QString>

namespace NameOrder {

int compare(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            // Compare the runs without their leading zeros: longer is larger, else digit by digit.
            QStringView runA = a.mid(i, endA - i), runB = b.mid(j, endB - j);
            // Stops at one digit, so "000" becomes "0" and not an empty run.
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            if (int c = runA.compare(runB); c != 0)
                return c;
            i = endA;
            j = endB;
            continue;
        }
        if (int c = a.mid(i, 1).compare(b.mid(j, 1), Qt::CaseInsensitive); c != 0)
            return c;
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with characters left goes last: "Take"
    // against "Take 2" gives 0 - 1 = -1.
    return (a.size() - i > 0) - (b.size() - j > 0);
}

}  // namespace NameOrder
