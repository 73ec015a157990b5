/*
 * Tests that reading settings carries on past trouble: a bad value or an unreadable file yields
 * defaults, and what went wrong is collected in Problems. Each test prepares a path in a temporary
 * directory, builds a reader on it, reads typed keys and then looks at the list of problems.
 */
#include "persistence/SettingsReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/persistence/QtPrinters.h"

namespace {

namespace K = SettingsKeys;

// The file is closed when this returns, so the reader finds the complete contents.
QString WriteSettings(const QTemporaryDir& dir, const QByteArray& contents)
{
    const QString path = dir.filePath("Settings.ini");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(contents), contents.size());
    return path;
}

TEST(SettingsReader, BadValueGetsItsDefaultAndTheKeysAfterItAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two values do not fit their keys, "wide" for a number and "yes" for a switch, and each has a
    // good value after it.
    const QString path = WriteSettings(dir, "[Form]\nWidth=wide\nHeight=580\n[Settings]\nShowDetails=yes\n"
                                            "EnableLogging=0\nOutputPath=\"/data/logs\"\n");
    SettingsReader reader(path);
    EXPECT_EQ(reader.Read(K::FormWidth), 800);
    EXPECT_EQ(reader.Read(K::FormHeight), 580);
    EXPECT_TRUE(reader.Read(K::ShowDetails));
    EXPECT_FALSE(reader.Read(K::EnableLogging));
    EXPECT_EQ(reader.Read(K::OutputPath), "/data/logs");
    EXPECT_EQ(reader.Read(K::FontSize), 0); // missing: its default, and no problem
    // Asserted, because the lines below index the list.
    ASSERT_EQ(reader.Problems().size(), 2);
    EXPECT_TRUE(reader.Problems()[0].contains("\"wide\"") && reader.Problems()[0].contains("Width"))
        << reader.Problems()[0].toStdString();
    EXPECT_TRUE(reader.Problems()[1].contains("\"yes\"") && reader.Problems()[1].contains("ShowDetails"))
        << reader.Problems()[1].toStdString();
}

TEST(SettingsReader, UnreadableFileGivesEveryDefaultAndOneProblem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    // A directory under the file's name exists but cannot be read as a file, not even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Settings.ini"));
    SettingsReader reader(path);
    EXPECT_EQ(reader.Read(K::GraphMaxXValues), 100);
    EXPECT_EQ(reader.Read(K::FormSettingsCaption), ">>");
    EXPECT_FALSE(reader.Read(K::UseDg));
    // Three reads, one problem: the failure belongs to the file, not to the keys.
    ASSERT_EQ(reader.Problems().size(), 1);
    EXPECT_TRUE(reader.Problems()[0].startsWith("Cannot read the settings file \"" + path + "\": "))
        << reader.Problems()[0].toStdString();
}

TEST(SettingsReader, GoodFileHasNoProblems)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsReader reader(WriteSettings(dir, "[FormGraph]\nSpinEditMaxXValues=7\n"));
    EXPECT_EQ(reader.Read(K::GraphMaxXValues), 7);
    EXPECT_EQ(reader.Read(K::GraphSettingsCaption), "Hide settings");
    EXPECT_TRUE(reader.Problems().isEmpty());
}

} // namespace
