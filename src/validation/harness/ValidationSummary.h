#pragma once

#include <QString>

namespace sonvela {

// The one line a passed mode prints on standard output: its success label (ending in "："), the number of
// passed checks in decimal and its fixed tail.
namespace ValidationSummary {

QString line(const QString& label, int count, const QString& tail);
// Writes the line and a newline to standard output as one write, after flushing stdio.
void print(const QString& label, int count, const QString& tail);

} // namespace ValidationSummary

} // namespace sonvela
