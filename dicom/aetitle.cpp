/*
 * Tests an AE title and returns the reason it is refused, or an empty string when it passes.
 */
#include "dicom/aetitle.h"

namespace orv {

QString aeTitleProblem(const QString& aeTitle) {
    const QString title = aeTitle.trimmed();
    // Counted after trimming, so 16 characters with blanks around them still pass.
    if (title.size() > 16)
        return QStringLiteral("The AE title \"%1\" is %2 characters long; DICOM allows at most 16.")
            .arg(title)
            .arg(title.size());
    for (const QChar ch : title)
        if (ch == QLatin1Char('\\') || ch.unicode() < 0x20 || ch.unicode() > 0x7E)
            return QStringLiteral("The AE title may hold only letters, digits, blanks and the signs of "
                                  "ASCII, without a backslash.");
    return {};
}

} // namespace orv
