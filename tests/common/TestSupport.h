#pragma once

#include <QByteArray>
#include <QString>

namespace Velkaris::Testing {

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const QString& Path() const { return m_path; }
    QString File(const QString& name) const { return m_path + u'/' + name; }

private:
    QString m_path;
};

void WriteFileBytes(const QString& path, const QByteArray& bytes);
QByteArray ReadFileBytes(const QString& path);
// Sets a file's last-write time (seconds and nanoseconds since 1970), leaving its access time.
void SetLastWrite(const QString& path, long long seconds, long nanoseconds);

} // namespace Velkaris::Testing
