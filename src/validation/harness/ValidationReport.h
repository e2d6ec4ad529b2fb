#pragma once

#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace sonvela {

// A mode's report: one JSON object holding "checks" (the passed sentences in order) and the mode's own
// values, pretty-printed with sorted keys. Build it only after the last check has passed.
class ValidationReport {
public:
    ValidationReport(const ValidationChecks& checks, QJsonObject values);

    const QJsonObject& object() const { return m_object; }
    // Pretty-printed; QJsonObject keeps its keys sorted.
    QByteArray serialized() const;
    // Replaces any earlier file of that name in the directory.
    void write(const ValidationOutputDirectory& directory, const QString& fileName) const;

private:
    QJsonObject m_object;
};

} // namespace sonvela
