/*
 * Creates an empty test file, then stretches it to the wanted length with QFile::resize.
 */
#include "TabsTestSupport.h"

#include <QFile>

namespace Velkaris::Testing {

QString TabsTest::SizedFile(const QString& name, std::int64_t length)
{
    const QString path = WriteText(name, QByteArray());
    QFile file(path);
    EXPECT_TRUE(file.resize(length));
    return path;
}

} // namespace Velkaris::Testing
