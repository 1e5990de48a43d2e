// The plugins the program carries, taken from its own payload: each lies where Qt looks for
// plugins of its kind, and with the search restricted to the cache folder the program's SVG
// icon renders through the cached SVG plugins.

#include "StartupProcess.h"
#include "common/ChildProcess.h"
#include "common/TestSupport.h"

#include "ui/ApplicationStyleSheet.h"
#include "startup/NativePayloadBootstrap.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QPluginLoader>

#include <chrono>

namespace Velkaris::Testing {
namespace {

using namespace std::chrono_literals;
using Demo::NativePayloadBootstrap;

// Set for a start of this test program that renders the icon with the plugin search
// restricted to the cache folder it names.
constexpr const char* ChildCacheVariable = "VELKARIS_TEST_PLUGIN_CACHE";

QString MaterializeEmbeddedPayload(const QString& base)
{
    const auto resources = NativePayloadBootstrap::EmbeddedResources();
    const auto hashes = NativePayloadBootstrap::ReadPayloadHashes(resources);
    if (!hashes) {
        ADD_FAILURE() << "no digest list is embedded";
        return {};
    }
    return NativePayloadBootstrap::MaterializePayloadsIn(base, resources, *hashes);
}

QString MappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(maps.readAll());
}

TEST(NativePayloadPluginsTest, EveryCarriedPluginLiesWhereQtLooksForItsKind)
{
    TempFolder temp;
    const QString folder = MaterializeEmbeddedPayload(temp.File(QStringLiteral("base")));
    ASSERT_FALSE(folder.isEmpty());

    struct Case
    {
        QString Name;
        QString Path;      // inside the cache folder
        QString Interface; // part of the plugin's interface id
        QString Key;       // a key the plugin serves, empty for none
    };
    const Case cases[] = {
        {QStringLiteral("libqxcb.so"), QStringLiteral("platforms/libqxcb.so"),
         QStringLiteral("QPlatformIntegrationFactoryInterface"), QStringLiteral("xcb")},
        {QStringLiteral("libqoffscreen.so"), QStringLiteral("platforms/libqoffscreen.so"),
         QStringLiteral("QPlatformIntegrationFactoryInterface"), QStringLiteral("offscreen")},
        {QStringLiteral("libqxcb-glx-integration.so"), QStringLiteral("xcbglintegrations/libqxcb-glx-integration.so"),
         QStringLiteral("QXcbGlIntegrationFactoryInterface"), QStringLiteral("xcb_glx")},
        {QStringLiteral("libcomposeplatforminputcontextplugin.so"),
         QStringLiteral("platforminputcontexts/libcomposeplatforminputcontextplugin.so"),
         QStringLiteral("QPlatformInputContextFactoryInterface"), QStringLiteral("compose")},
        {QStringLiteral("libibusplatforminputcontextplugin.so"),
         QStringLiteral("platforminputcontexts/libibusplatforminputcontextplugin.so"),
         QStringLiteral("QPlatformInputContextFactoryInterface"), QStringLiteral("ibus")},
        {QStringLiteral("libqsvgicon.so"), QStringLiteral("iconengines/libqsvgicon.so"),
         QStringLiteral("QIconEngineFactoryInterface"), QStringLiteral("svg")},
        {QStringLiteral("libqsvg.so"), QStringLiteral("imageformats/libqsvg.so"),
         QStringLiteral("QImageIOHandlerFactoryInterface"), QStringLiteral("svg")},
    };
    ASSERT_EQ(NativePayloadBootstrap::LibraryNames().size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < NativePayloadBootstrap::LibraryNames().size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Name.toStdString());
        EXPECT_EQ(NativePayloadBootstrap::LibraryNames()[i], c.Name);
        EXPECT_EQ(NativePayloadBootstrap::RelativePath(c.Name), c.Path);
        // The plugin's own description, read from the file without loading it.
        const QJsonObject meta = QPluginLoader(folder + u'/' + c.Path).metaData();
        ASSERT_FALSE(meta.isEmpty()) << "not a Qt plugin";
        EXPECT_TRUE(meta.value(QStringLiteral("IID")).toString().contains(c.Interface))
            << meta.value(QStringLiteral("IID")).toString().toStdString();
        const QJsonArray keys = meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
        EXPECT_TRUE(keys.contains(c.Key)) << c.Key.toStdString();
    }
}

TEST(NativePayloadPluginsTest, AppIconRendersThroughTheCachedSvgPlugins)
{
    // In a fresh start of this test program, so that no SVG plugin of the Qt installation has
    // been loaded before the search is restricted.
    TempFolder temp;
    const QString folder = MaterializeEmbeddedPayload(temp.File(QStringLiteral("base")));
    ASSERT_FALSE(folder.isEmpty());
    StartupProcess child(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                         {}, temp.File(QString()),
                         {{ChildCacheVariable, folder.toUtf8()}, {"QT_QPA_PLATFORM", "offscreen"},
                          {Velkaris::Testing::ChildEntryVariable, "RenderTheAppIconThroughTheCache"}});
    const std::optional<int> code = child.WaitExit(60s);
    const QString output = child.OutputLines().join(u'\n');
    EXPECT_EQ(code, std::optional<int>(0)) << output.toStdString() << child.Errors().toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

VELKARIS_TEST_CHILD(RenderTheAppIconThroughTheCache)
{
    const QString folder = qEnvironmentVariable(ChildCacheVariable);
    ASSERT_FALSE(folder.isEmpty());
    QCoreApplication::setLibraryPaths({folder});

    const QIcon icon = Demo::ApplicationStyleSheet::AppIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(64, 64));
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                ++painted;
    EXPECT_GT(painted, 64 * 64 / 4) << "the icon came out (nearly) blank";

    // The resource reads as an image too, through the cached image format.
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("svg"));
    EXPECT_FALSE(QImage(QStringLiteral(":/velkaris/velkaris.svg")).isNull());

    const QString mapped = MappedFiles();
    EXPECT_TRUE(mapped.contains(folder + QStringLiteral("/iconengines/libqsvgicon.so")));
    EXPECT_TRUE(mapped.contains(folder + QStringLiteral("/imageformats/libqsvg.so")));
    EXPECT_FALSE(mapped.contains(QStringLiteral("plugins/iconengines/"))) << "an icon engine came from outside the cache";
    EXPECT_FALSE(mapped.contains(QStringLiteral("plugins/imageformats/"))) << "an image format came from outside the cache";
}

} // namespace
} // namespace Velkaris::Testing
