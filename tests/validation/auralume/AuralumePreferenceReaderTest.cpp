// The restarted-program preference reads against the real application binary, and the scratch suite.
#include "validation/auralume/AuralumePreferenceReader.h"
#include "validation/auralume/AuralumeScratchSuite.h"

#include "core/base/PreferenceStore.h"
#include "validation/harness/ValidationFailure.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using sonvela::AuralumePreferenceReader;
using sonvela::AuralumeScratchSuite;
using sonvela::PreferenceStore;
using sonvela::ValidationFailure;

const QString application = QStringLiteral(SONVELA_APPLICATION);

QString failureOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const ValidationFailure& failure) {
        EXPECT_EQ(failure.domain(), "NativeValidation");
        EXPECT_EQ(failure.code(), 1);
        return failure.errorDescription();
    }
    return {};
}

TEST(AuralumePreferenceReader, AFreshChildReadsWhatTheSuiteHolds)
{
    QString filePath;
    {
        AuralumeScratchSuite suite;
        EXPECT_TRUE(QRegularExpression("^Quillory\\.Auralume\\.Validation\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(suite.name())
                        .hasMatch())
            << suite.name().toStdString();
        filePath = PreferenceStore::suiteFilePath(suite.name());

        // An empty suite reads OFF and 100, and the size read writes nothing back.
        EXPECT_EQ(AuralumePreferenceReader::run(AuralumePreferenceReader::enabled(), suite.name(), application), "OFF");
        EXPECT_EQ(AuralumePreferenceReader::run(AuralumePreferenceReader::size(), suite.name(), application), "100");
        EXPECT_FALSE(suite.fileContains("Sonvela.auralumeSize"));

        suite.store().setBool("Sonvela.auralumeEnabled", true);
        suite.store().setInteger("Sonvela.auralumeSize", 150);
        EXPECT_EQ(AuralumePreferenceReader::run(AuralumePreferenceReader::enabled(), suite.name(), application), "ON");
        EXPECT_EQ(AuralumePreferenceReader::run(AuralumePreferenceReader::size(), suite.name(), application), "150");
        // A size kept as text is not a size.
        suite.store().setString("Sonvela.auralumeSize", "125");
        EXPECT_EQ(AuralumePreferenceReader::run(AuralumePreferenceReader::size(), suite.name(), application), "100");
        EXPECT_TRUE(QFile::exists(filePath));
    }
    // The suite's file goes with the run.
    EXPECT_FALSE(QFile::exists(filePath));
}

TEST(AuralumePreferenceReader, AChildThatFailsOrCannotStartIsTheReadersFailure)
{
    // The application refuses a suite name it cannot use and ends with status 1.
    EXPECT_EQ(failureOf([] { AuralumePreferenceReader::run(AuralumePreferenceReader::enabled(), "../escape", application); }),
        "Preference subprocess failed");
    EXPECT_EQ(failureOf([] { AuralumePreferenceReader::run(AuralumePreferenceReader::size(), "../escape", application); }),
        "Size preference subprocess failed");
    // No such program.
    EXPECT_TRUE(failureOf([] {
        AuralumePreferenceReader::run(AuralumePreferenceReader::enabled(), "Suite", "/nonexistent/sonvela");
    }).startsWith("Preference subprocess failed"));
}

} // namespace
