#pragma once

#include <QString>

namespace sonvela {

// The shortest decimal text that reads back as the same double, with ".0" after a whole number
// (24.0, 0.0392156862745098, -1.0), as the validation sentences print measured values.
QString shortestDecimal(double value);

} // namespace sonvela
