#pragma once

#include <QString>

namespace korvantis {

// The accessible name of an entry from the text of the label before it: the text without one final
// colon, ASCII ':' or full-width '：' ("智慧屏IP:" gives "智慧屏IP").
QString name_from_label(const QString &label_text);

} // namespace korvantis
