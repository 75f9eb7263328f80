/*
 * Derives an accessible name from a label's text by dropping one trailing colon.
 */
#include "app/label_name.h"

namespace korvantis {

QString name_from_label(const QString &label_text)
{
    if (label_text.endsWith(u':') || label_text.endsWith(u'\uFF1A'))
        return label_text.chopped(1);
    return label_text;
}

} // namespace korvantis
