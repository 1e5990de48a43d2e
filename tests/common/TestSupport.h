#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <variant>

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

// The folder a data root keeps its drafts in.
inline QString DraftsFolder(const QString& dataRoot) { return dataRoot + QStringLiteral("/drafts"); }

void WriteFileBytes(const QString& path, const QByteArray& bytes);
QByteArray ReadFileBytes(const QString& path);
// Sets a file's last-write time (seconds and nanoseconds since 1970), leaving its access time.
void SetLastWrite(const QString& path, long long seconds, long nanoseconds);

// Runs `inChild` in a forked child that has a mount namespace of its own with a fresh tmpfs
// mounted on `folder` (an existing, empty folder), so the folder is a mount point on another
// device than its parent; nothing outside the child sees the mount. The child's exit code
// (what `inChild` returned), or why the system allows no such mount here (not root, no
// namespaces), for the test to skip with.
struct NoPrivateMount
{
    QString Reason;
};
std::variant<int, NoPrivateMount> RunOnPrivateMount(const QString& folder, const std::function<int()>& inChild);

} // namespace Velkaris::Testing
