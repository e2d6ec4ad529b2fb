/*
 * Checks that the light-effect switch and size preferences persist. Each value is written to the
 * scratch suite's store in this process and read back by a new child process, so each read acts
 * like a restart. Because every step writes and then reads, the order matters: each read sees only
 * the writes before it.
 */
#include "validation/auralume/AuralumePreferenceChecks.h"

#include "app/model/AppPreferences.h"
#include "app/model/AuralumePreferences.h"
#include "app/model/AuralumeSize.h"
#include "core/base/PreferenceStore.h"
#include "validation/auralume/AuralumePreferenceReader.h"
#include "validation/auralume/AuralumeScratchSuite.h"
#include "validation/harness/ValidationChecks.h"

namespace sonvela {

void AuralumePreferenceChecks::run(ValidationChecks& checks, AuralumeScratchSuite& suite, const QString& executable)
{
    PreferenceStore& store = suite.store();
    const QString enabledKey = AppPreferences::auralumeEnabled;
    const QString sizeKey = AppPreferences::auralumeSize;
    // Each call starts a new child that reads the suite by name.
    auto readEnabled = [&] { return AuralumePreferenceReader::run(AuralumePreferenceReader::enabled(), suite.name(), executable); };
    auto readSize = [&] { return AuralumePreferenceReader::run(AuralumePreferenceReader::size(), suite.name(), executable); };

    // Read in-process, before anything is written: an empty suite means OFF.
    checks.check(!AuralumePreferences::enabled(store), QStringLiteral("缺省/缺失偏好默认OFF"));
    checks.check(readEnabled() == QLatin1String("OFF"), QStringLiteral("新进程缺省OFF"));
    store.setBool(enabledKey, true);
    checks.check(readEnabled() == QLatin1String("ON"), QStringLiteral("ON在独立进程重启后保持"));
    store.setBool(enabledKey, false);
    checks.check(readEnabled() == QLatin1String("OFF"), QStringLiteral("OFF在独立进程重启后保持"));

    const QString defaultSize = readSize();
    // Reading the default must not write the size key into the suite's file.
    checks.check(defaultSize == QLatin1String("100") && !suite.fileContains(sizeKey),
        QStringLiteral("光效大小缺省100%，读取不补写用户偏好"));
    for (const AuralumeSize size : { AuralumeSize::percent100, AuralumeSize::percent125, AuralumeSize::percent150 }) {
        store.setInteger(sizeKey, percent(size));
        checks.check(readSize() == QString::number(percent(size)),
            QStringLiteral("大小") + label(size) + QStringLiteral("在独立进程重启后保持"));
    }
    // 175 is none of the offered sizes, so the read falls back to 100.
    store.setInteger(sizeKey, 175);
    checks.check(readSize() == QLatin1String("100"), QStringLiteral("未知大小偏好安全回退100%"));
    // The right number stored as text still falls back to 100, because the stored type is not an
    // integer.
    store.setString(sizeKey, QStringLiteral("125"));
    checks.check(readSize() == QLatin1String("100"), QStringLiteral("非整数大小偏好安全回退100%"));
}

} // namespace sonvela
