#pragma once
// A fixture whose test runs with a temporary folder of its own as the working
// folder, so relative paths name the files the test puts there.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class WorkingFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        previous = QDir::currentPath();
        QDir::setCurrent(root);
    }
    void TearDown() override { QDir::setCurrent(previous); }

    // An empty file at a path below the folder (its folders made as needed).
    void Touch(const QString& relative) const
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir;
    QString root;

private:
    QString previous;
};
