// The "_Тема" menu: the workspace's colour theme, the editor font with its licence texts,
// the smooth caret, the glass intensity slider with its shared preview, the window's
// backdrop request, and the title palm drawn over the title bar.

#include "window/MainWindow.h"
#include "window/MainWindowAppearance.h"

#include "editor/EditorCaret.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "window/AsyncSlot.h"
#include "window/PathGeometry.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QActionGroup>
#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QWidgetAction>

namespace Velkaris::Demo {

namespace {

// The thirteen figures of the two palms: the trunks and the fronds of the crowns at (23,10)
// and (42,19), on a 58 x 90 canvas.
const QString& AppearancePalmData()
{
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid. The adjacent literals join into one string of closed subpaths in absolute
    // coordinates.
    static const QString data = QStringLiteral(
        "M 4,90 C 9,59 14,30 22,10 L 25,10 C 19,32 16,63 12,90 Z "
        "M 23,10 C 26,1 35,0 40,5 C 33,3 28,5 23,10 Z "
        "M 24,10 C 34,6 41,12 42,20 C 37,14 31,12 24,12 Z "
        "M 23,10 C 18,0 9,1 5,7 C 11,4 18,5 23,10 Z "
        "M 22,10 C 12,6 5,13 4,20 C 10,14 16,12 22,12 Z "
        "M 23,11 C 21,3 24,0 28,0 L 27,4 C 25,6 25,8 25,11 Z "
        "M 24,11 C 28,14 30,20 28,24 C 27,18 25,15 23,12 Z "
        "M 16,90 C 26,61 35,37 41,19 L 43,19 C 39,39 30,64 23,90 Z "
        "M 42,19 C 43,11 50,10 54,13 C 48,13 45,16 42,19 Z "
        "M 42,19 C 50,15 56,19 57,25 C 51,21 46,20 42,20 Z "
        "M 42,19 C 38,12 31,13 28,17 C 34,15 38,17 42,19 Z "
        "M 42,19 C 35,17 30,22 30,27 C 34,23 38,21 42,20 Z "
        "M 42,19 C 45,21 47,26 45,30 C 44,25 43,22 41,20 Z");
    return data;
}

// The palm's drawing, filling the "TitlePalm" host; the host's mask is the clip.
class AppearancePalmDrawing : public QWidget
{
public:
    // The path text is parsed once here, so a repaint only has to fill the finished path.
    explicit AppearancePalmDrawing(QWidget* parent) : QWidget(parent), m_path(PathGeometry::Parse(AppearancePalmData()))
    {
        // The drawing lies over the title bar's area, so it takes no mouse events and paints no
        // background. Pixels outside the figures keep what is beneath them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("TitlePalmDrawing"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        // The colour is read at every paint rather than stored, so a theme change shows at the
        // next repaint.
        painter.setBrush(FocusTheme::State().TitleMotif.Color());
        // No transform is set, so one path unit is one logical pixel: the frond tip at (57,25)
        // lands 57 right and 25 down. A host smaller than the canvas cuts the drawing instead of
        // shrinking it.
        painter.drawPath(m_path);
    }

private:
    QPainterPath m_path;
};

// Layout changes of the controls the palm's place depends on re-run its clip.
class AppearancePalmWatcher : public QObject
{
public:
    AppearancePalmWatcher(MainWindow* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
            // An event filter runs before the watched widget handles the event, so positions may
            // not have settled yet. The queued call measures them from the event loop. A burst of
            // events queues several calls, and those that compute an unchanged clip install no new
            // mask.
            QMetaObject::invokeMethod(m_window, [window = QPointer<MainWindow>(m_window)] {
                if (window)
                    window->UpdateTitlePalmClip();
            }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        // The filter only observes; false lets the event go on to the widget it was meant for.
        return false;
    }

private:
    MainWindow* m_window;
};

// Enter on the glass row and a left-button release over it give the slider the focus.
class AppearanceGlassRowKeys : public QObject
{
public:
    // Being a child of the row, the filter lives exactly as long as the widgets it serves.
    AppearanceGlassRowKeys(QWidget* row, QSlider* slider) : QObject(row), m_row(row), m_slider(slider) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched == m_row) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
                return false;
            m_slider->setFocus(Qt::TabFocusReason);
            // The key is consumed only when the focus really reached the slider; otherwise the row
            // still gets it.
            return m_slider->hasFocus();
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
                return false;
            m_slider->setFocus(Qt::MouseFocusReason);
            // A release on one of the labels moves the focus but still goes on to the label. On
            // the row itself it ends here and does not travel further up to the menu.
            return watched == m_row;
        }
        return false;
    }

private:
    QWidget* m_row;
    QSlider* m_slider;
};

// Zero gets a word as well as a number because ApplyGlassToWindow treats it as glass off; 35 gives
// just "35%".
QString AppearanceGlassText(int intensity)
{
    return intensity == 0 ? QStringLiteral("0% · Выкл.") : QString::number(intensity) + u'%';
}

// Reads a licence text as UTF-8, or as what its byte-order mark names.
QString AppearanceLicenceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Platform::Error(Platform::ErrorKind::FileNotFound,
                              QStringLiteral("Не удалось открыть текст лицензии: ") + QFileInfo(path).fileName());
    const QByteArray bytes = file.readAll();
    file.close();
    // Empty when the data starts with no known byte-order mark, which includes an empty file;
    // UTF-8 is then used.
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    // The decoder remembers invalid sequences, so the error test has to follow this call. Damaged
    // text is refused rather than shown with replacement characters.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw Platform::Error(Platform::ErrorKind::InvalidData,
                              QStringLiteral("Текст лицензии повреждён: ") + QFileInfo(path).fileName());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace


// --- Tables and queries -------------------------------------------------------------------

const std::vector<MainWindow::FontEntry>& MainWindow::Fonts()
{
    // The two asset families are registered by the theme when they are compiled in; one
    // that is not resolves to the system's fixed font.
    static const std::vector<FontEntry> fonts = {
        {QStringLiteral("default"), QStringLiteral("Стандартный"), std::nullopt},
        {QStringLiteral("monocraft"), QStringLiteral("Monocraft"), QStringLiteral("Monocraft, monospace")},
        {QStringLiteral("jetbrains_mono"), QStringLiteral("JetBrains Mono"), QStringLiteral("JetBrains Mono, monospace")},
        {QStringLiteral("monospace"), QStringLiteral("Monospace"), QStringLiteral("Lucida Console, Consolas, monospace")},
    };
    // The position in this table is also the position of the item in FontItems, so the order has
    // to stay the same for both. Entry 0 is what SelectedFontIndex falls back to, and its empty
    // family means no override.
    return fonts;
}

// Tries three sources in turn: the workspace's own theme, the theme in the settings, then the
// first choice offered. A key that is not among the theme choices is passed over, so a stale
// stored name never reaches ThemeFromKey from here.
QString MainWindow::GetWorkspaceThemeKey(const QString& workspaceId) const
{
    auto known = [](const QString& key) {
        for (const FocusTheme::ThemeChoice& choice : FocusTheme::ThemeChoices())
            if (choice.Key == key)
                return true;
        return false;
    };
    QString theme;
    // The "default" workspace takes its theme from the settings, where SelectThemeAsync writes it,
    // so the catalog is not consulted for it. For other workspaces the catalog or its list may
    // still be absent.
    if (workspaceId != QStringLiteral("default") && m_session->Catalog && m_session->Catalog->Workspaces) {
        for (const WorkspaceEntry& entry : *m_session->Catalog->Workspaces)
            if (entry.Id == workspaceId) {
                theme = entry.Theme;
                break;
            }
    }
    if (!theme.isNull() && known(theme))
        return theme;
    const std::optional<QString>& stored = m_session->Settings.Theme;
    if (stored && known(*stored))
        return *stored;
    // Relies on the list of theme choices not being empty.
    return FocusTheme::ThemeChoices().front().Key;
}

// Depends on this window's workspace, so two windows of one session can give different answers;
// ApplyWorkspaceTheme decides which one counts.
AppTheme MainWindow::SelectedTheme() const
{
    return FocusTheme::ThemeFromKey(GetWorkspaceThemeKey(m_workspaceId));
}

// Finds the stored key's place in Fonts(): "jetbrains_mono" gives 2, while a missing or unknown
// key gives 0.
int MainWindow::SelectedFontIndex() const
{
    const std::optional<QString>& key = m_session->Settings.EditorFont;
    const std::vector<FontEntry>& fonts = Fonts();
    // Testing the key in the loop condition means an unset font never gets dereferenced in the
    // body.
    for (std::size_t i = 0; key && i < fonts.size(); ++i)
        if (fonts[i].Key == *key)
            return int(i);
    return 0;
}

std::optional<QString> MainWindow::SelectedFont() const
{
    return Fonts()[std::size_t(SelectedFontIndex())].Family;
}

// A preview hides the stored value while it exists. With 40 stored and the slider dragged to 55,
// every window of the session gets 55 until the preview is reset.
int MainWindow::EffectiveGlassIntensity() const
{
    return m_session->GlassPreview.value_or(m_session->Settings.GlassIntensity);
}

// The appearance state is created on demand, so these accessors have to cope with a window that
// has none yet.
QMenu* MainWindow::ThemeMenu() const { return m_appearance ? m_appearance->ThemeMenu : nullptr; }
QMenu* MainWindow::FontMenu() const { return m_appearance ? m_appearance->FontMenu : nullptr; }
QAction* MainWindow::SmoothCaretItem() const { return m_appearance ? m_appearance->SmoothCaretItem : nullptr; }
QSlider* MainWindow::GlassSlider() const { return m_appearance ? m_appearance->GlassSlider : nullptr; }
QLabel* MainWindow::GlassValueText() const { return m_appearance ? m_appearance->GlassValueText : nullptr; }
bool MainWindow::GlassOn() const { return m_appearance && m_appearance->GlassOn; }

std::optional<int> MainWindow::GlassPreviewToken() const
{
    return m_appearance ? m_appearance->GlassPreviewToken : std::nullopt;
}

const std::vector<MainWindow::TransparencyLevel>& MainWindow::TransparencyHint() const
{
    // Static because the function returns a reference, which must outlive the call even when there
    // is no state to refer to.
    static const std::vector<TransparencyLevel> none{TransparencyLevel::None};
    return m_appearance ? m_appearance->Hint : none;
}

QColor MainWindow::GlassBackground() const
{
    const TransparencyLevel granted = ActualTransparencyLevel();
    // Both halves are needed: glass switched on and a blur actually granted. At intensity 30 with
    // None granted, the window still gets the Editor colour, since nothing would soften what shows
    // through.
    if (GlassOn() && (granted == TransparencyLevel::AcrylicBlur || granted == TransparencyLevel::Blur))
        return Qt::transparent;
    return FocusTheme::State().Editor.Color();
}

// --- Building and refreshing the menu -------------------------------------------------------

QMenu* MainWindow::BuildThemeMenu()
{
    // The state may already exist, because applying glass or placing the palm can come first; its
    // values are kept then.
    if (!m_appearance)
        m_appearance = std::make_shared<AppearanceState>();
    AppearanceState& state = *m_appearance;
    auto* menu = new QMenu(QStringLiteral("&Тема"), TopMenu ? static_cast<QWidget*>(TopMenu) : this);
    menu->setObjectName(QStringLiteral("ThemeMenu"));
    menu->menuAction()->setObjectName(QStringLiteral("ThemeMenuItem"));
    // Set before the rest is built, as BuildGlassMenuItem takes this menu as the parent of its
    // action.
    state.ThemeMenu = menu;

    // An action group is exclusive by default, so checking one theme clears the mark of the
    // previous one.
    auto* themes = new QActionGroup(menu);
    for (const FocusTheme::ThemeChoice& choice : FocusTheme::ThemeChoices()) {
        const QString key = choice.Key;
        QAction* item = Command(choice.Label, [this, key] { Run([this, key] { return SelectThemeAsync(key); }); }, menu);
        item->setCheckable(true);
        item->setObjectName(QStringLiteral("Theme:") + key);
        themes->addAction(item);
        menu->addAction(item);
        // RefreshThemeMenu pairs these items with the theme choices by index. They are appended
        // without clearing, so the menu is to be built once per window.
        state.ThemeItems.push_back(item);
    }
    menu->addSeparator();

    state.FontMenu = new QMenu(QStringLiteral("Шрифт"), menu);
    state.FontMenu->setObjectName(QStringLiteral("FontMenu"));
    auto* fonts = new QActionGroup(state.FontMenu);
    for (const FontEntry& font : Fonts()) {
        const QString key = font.Key;
        QAction* item = Command(font.Label, [this, key] { Run([this, key] { return SelectFontAsync(key); }); },
                                state.FontMenu);
        item->setCheckable(true);
        item->setObjectName(QStringLiteral("Font:") + key);
        fonts->addAction(item);
        state.FontMenu->addAction(item);
        state.FontItems.push_back(item);
    }
    state.FontMenu->addSeparator();
    // The licence entries stay outside the font group: they are plain commands and carry no check
    // mark.
    state.FontMenu->addAction(FontLicenseCommand(QStringLiteral("Monocraft"), QStringLiteral("Monocraft-OFL.txt")));
    // The embedded JetBrains Mono comes with its distribution's licence text.
    state.FontMenu->addAction(
        FontLicenseCommand(QStringLiteral("JetBrains Mono"), QStringLiteral("JetBrainsMono-LICENSE.txt")));
    menu->addMenu(state.FontMenu);

    // No handler is connected here; RefreshThemeMenu does it after setting the stored state.
    state.SmoothCaretItem = new QAction(QStringLiteral("Плавный курсор"), menu);
    state.SmoothCaretItem->setObjectName(QStringLiteral("SmoothCaretItem"));
    state.SmoothCaretItem->setCheckable(true);
    menu->addAction(state.SmoothCaretItem);

    menu->addAction(BuildGlassMenuItem());

    // The glass value is stored once per opening of the menu, when it closes.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        AppearanceState& s = *m_appearance;
        const std::optional<int> token = s.GlassPreviewToken;
        // The token is cleared first, so one change is saved at most once and closing the menu
        // untouched saves nothing.
        s.GlassPreviewToken.reset();
        // Saves only if this window made the session's latest change. If window A holds token 5
        // and window B then moves its slider, the generation becomes 6: closing A's menu stores
        // nothing, closing B's stores the value.
        if (token && *token == m_session->GlassPreviewGeneration && m_session->GlassPreview) {
            const int intensity = *m_session->GlassPreview;
            const int generation = *token;
            Run([this, intensity, generation] { return SaveGlassMenuAsync(intensity, generation); });
        }
    });
    // Has to come last, since it writes to the items, the caret action and the slider made above.
    RefreshThemeMenu();
    UpdateTitlePalmClip();
    return menu;
}

QAction* MainWindow::FontLicenseCommand(const QString& name, const QString& file)
{
    QAction* item = Command(
        QStringLiteral("Лицензия ") + name + QStringLiteral("…"),
        [this, name, file] {
            Run([this, name, file]() -> QCoro::Task<> {
                // The text is read before any widget is created, so a failed read leaves no
                // half-built dialog behind.
                const QString text = AppearanceLicenceText(QStringLiteral(":/velkaris/Fonts/") + file);
                auto* body = new QTextBrowser();
                body->setObjectName(QStringLiteral("LicenceText"));
                body->setAccessibleName(QStringLiteral("Лицензия ") + name);
                body->setPlainText(text);
                body->setLineWrapMode(QTextEdit::WidgetWidth);
                body->setMinimumHeight(420);
                auto* content = new QWidget();
                content->setLayout(DialogPanel({body}));
                // Held through a QPointer because the dialog may be destroyed, for instance with
                // its parent window, while the coroutine waits.
                QPointer<QDialog> dialog = Dialog(QStringLiteral("Лицензия ") + name, content, 640, true, this);
                dialog->setObjectName(QStringLiteral("LicenceDialog"));
                dialog->setWindowModality(Qt::WindowModal);
                dialog->show();
                body->setFocus(Qt::OtherFocusReason);
                // The wait suspends only this coroutine; the event loop keeps running and the
                // dialog blocks just its own window.
                co_await qCoro(dialog.data(), &QDialog::finished);
                // The coroutine may resume from within the dialog's own signal, so deletion is
                // left to the event loop.
                if (dialog)
                    dialog->deleteLater();
            });
        },
        this);
    item->setObjectName(QStringLiteral("Licence:") + name);
    return item;
}

QAction* MainWindow::BuildGlassMenuItem()
{
    AppearanceState& state = *m_appearance;
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("GlassItem"));
    row->setAccessibleName(QStringLiteral("Liquid Glass"));
    // The row itself can hold the keyboard focus, which is what lets Enter on it reach the key
    // filter.
    row->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(9, 2, 9, 2);
    layout->setSpacing(10);
    auto* label = new QLabel(QStringLiteral("Liquid Glass"), row);
    state.GlassSlider = new QSlider(Qt::Horizontal, row);
    state.GlassSlider->setObjectName(QStringLiteral("GlassSlider"));
    state.GlassSlider->setAccessibleName(QStringLiteral("Интенсивность Liquid Glass"));
    state.GlassSlider->setRange(0, 100);
    state.GlassSlider->setSingleStep(1);
    state.GlassSlider->setPageStep(10);
    state.GlassSlider->setTickInterval(1);
    state.GlassSlider->setFixedWidth(114);
    state.GlassSlider->setFocusPolicy(Qt::StrongFocus);
    state.GlassValueText = new QLabel(row);
    state.GlassValueText->setObjectName(QStringLiteral("GlassValueText"));
    // A fixed width keeps the row from shifting as the text changes between "0% · Выкл." and
    // "100%".
    state.GlassValueText->setFixedWidth(68);
    state.GlassValueText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(state.GlassSlider, 0, Qt::AlignVCenter);
    layout->addWidget(state.GlassValueText, 0, Qt::AlignVCenter);
    // The filter goes on the row and both labels but not on the slider, which handles its own keys
    // and mouse.
    auto* keys = new AppearanceGlassRowKeys(row, state.GlassSlider);
    row->installEventFilter(keys);
    label->installEventFilter(keys);
    state.GlassValueText->installEventFilter(keys);

    connect(state.GlassSlider, &QSlider::valueChanged, this, [this](int value) {
        // ApplyWorkspaceGlass sets the slider of each open window, and each of them fires this
        // handler. Without the test those echoes would count as new changes, raise the generation
        // and take the token from the window being dragged.
        if (value == EffectiveGlassIntensity())
            return;
        // Has to be set before ApplyWorkspaceGlass, which reads the value back through
        // EffectiveGlassIntensity. Nothing is stored while dragging.
        m_session->GlassPreview = value;
        // The session counts changes across windows and this window remembers the number of its
        // own last one: from generation 7, both become 8.
        m_appearance->GlassPreviewToken = ++m_session->GlassPreviewGeneration;
        ApplyWorkspaceGlass();
    });

    auto* item = new QWidgetAction(m_appearance->ThemeMenu);
    item->setObjectName(QStringLiteral("GlassMenuItem"));
    // The action takes ownership of the row, which was created without a parent.
    item->setDefaultWidget(row);
    return item;
}

void MainWindow::RefreshThemeMenu()
{
    if (!m_appearance || !m_appearance->ThemeMenu)
        return;
    AppearanceState& state = *m_appearance;
    // Until the settings are loaded the menu stays disabled, so no choice can be made against
    // values that are not there yet.
    state.ThemeMenu->setEnabled(m_session->SettingsLoaded);
    state.ThemeMenu->menuAction()->setEnabled(m_session->SettingsLoaded);
    // A refresh never stores anything: the handler is off while the mark is set.
    if (state.SmoothCaretConnection)
        disconnect(state.SmoothCaretConnection);
    state.SmoothCaretItem->setChecked(m_session->Settings.SmoothCaret);
    // The connection is kept so that the next refresh can drop it; otherwise each refresh would
    // add one more save per click.
    state.SmoothCaretConnection = connect(state.SmoothCaretItem, &QAction::toggled, this, [this](bool checked) {
        // The captures live in the lambda object, and the captured window is used after the wait,
        // so the lambda must outlive the coroutine.
        Run([this, checked]() -> QCoro::Task<> {
            QPointer<MainWindow> self(this);
            try {
                co_await SaveWorkspaceSettingsAsync([checked](UserSettings settings) {
                    settings.SmoothCaret = checked;
                    return settings;
                });
            } catch (...) {
                // The click has already flipped the mark, so after a failed save the refresh puts
                // the stored state back before the error goes on.
                if (self)
                    RefreshThemeMenu();
                throw;
            }
            if (self)
                RefreshThemeMenu();
        });
    });
    Editor::EditorCaret::SetSmoothCaret(this, m_session->Settings.SmoothCaret);
    const AppTheme selected = SelectedTheme();
    const auto& choices = FocusTheme::ThemeChoices();
    // Items and choices match by index, and the loop stops at the shorter of the two.
    for (std::size_t i = 0; i < state.ThemeItems.size() && i < choices.size(); ++i)
        state.ThemeItems[i]->setChecked(choices[i].Theme == selected);
    RefreshFontMenu();
    RefreshGlassMenu(EffectiveGlassIntensity());
}

void MainWindow::RefreshFontMenu()
{
    if (!m_appearance)
        return;
    const int selected = SelectedFontIndex();
    // A click moves the mark at once, before anything is saved. Setting it from the stored key
    // takes it back if the save failed.
    for (std::size_t i = 0; i < m_appearance->FontItems.size(); ++i)
        m_appearance->FontItems[i]->setChecked(int(i) == selected);
}

void MainWindow::RefreshGlassMenu(int intensity)
{
    if (!m_appearance || !m_appearance->GlassSlider)
        return;
    // The slider's own change handler finds the value in force and does nothing.
    m_appearance->GlassSlider->setValue(intensity);
    // The slider's handler does not touch this text. A drag gets here by way of
    // ApplyWorkspaceGlass, which refreshes the dragged window along with the others.
    m_appearance->GlassValueText->setText(AppearanceGlassText(intensity));
}

// --- Commands -----------------------------------------------------------------------------

QCoro::Task<> MainWindow::SelectThemeAsync(QString key)
{
    QPointer<MainWindow> self(this);
    // Keeps the session, its gate and its store alive if the window goes away during one of the
    // waits.
    const std::shared_ptr<WorkspaceSession> session = m_session;
    // The marks show the theme in force however the change ended.
    struct RefreshAtEnd
    {
        QPointer<MainWindow> window;
        // Runs on normal return, early return and exception alike, and does nothing if the window
        // is gone.
        ~RefreshAtEnd()
        {
            if (window)
                window->RefreshThemeMenu();
        }
    } refresh{self};
    // The default workspace keeps its theme in the user settings; any other keeps it in the
    // workspace catalog.
    if (m_workspaceId == QStringLiteral("default")) {
        co_await SaveWorkspaceSettingsAsync([key](UserSettings settings) {
            settings.Theme = key;
            return settings;
        });
        co_return;
    }
    const std::stop_token token = WindowToken();
    // Catalog changes take turns through this gate, and closing over the window's token lets the
    // wait be cancelled.
    co_await session->WorkspaceGate().WaitAsync(token);
    AsyncSlotHold hold(session->WorkspaceGate());
    // The window may have been destroyed while waiting, so its members are not read before this
    // test.
    if (!self)
        co_return;
    // Copied on this side of the pool call, so the worker does not read a window member.
    const QString workspaceId = m_workspaceId;
    WorkspaceCatalogStore* store = &session->CatalogStore();
    std::optional<WorkspaceCatalog> catalog;
    // Capturing by reference works because these locals live in the coroutine frame, which stays
    // suspended until the write has finished.
    auto write = [&] { catalog = store->SetTheme(workspaceId, key, token); };
    co_await Platform::RunOnPool(write);
    // Reached only if the write did not throw. The new catalog is published even when this window
    // is gone, because the session is shared with other windows.
    session->Catalog = std::make_shared<WorkspaceCatalog>(std::move(*catalog));
    if (self)
        ApplyWorkspaceTheme();
}

QCoro::Task<> MainWindow::SelectFontAsync(QString key)
{
    QPointer<MainWindow> self(this);
    struct RefreshAtEnd
    {
        QPointer<MainWindow> window;
        ~RefreshAtEnd()
        {
            if (window)
                window->RefreshFontMenu();
        }
    } refresh{self};
    // The function changes one field of the settings it is handed and returns the rest as they
    // came.
    co_await SaveWorkspaceSettingsAsync([key](UserSettings settings) {
        settings.EditorFont = key;
        return settings;
    });
}

QCoro::Task<> MainWindow::SaveGlassMenuAsync(int intensity, int generation)
{
    const std::shared_ptr<WorkspaceSession> session = m_session;
    QPointer<MainWindow> self(this);
    // Whatever the save did, a preview no newer change replaced gives way to the stored value.
    struct ClearPreview
    {
        std::shared_ptr<WorkspaceSession> session;
        QPointer<MainWindow> window;
        int generation;
        ~ClearPreview()
        {
            // A different generation means the slider moved again during the save. If this save
            // carries 8 and the session is at 9, the newer preview stays in force.
            if (generation != session->GlassPreviewGeneration)
                return;
            // Reset before glass is applied, so that EffectiveGlassIntensity falls back to the
            // stored value.
            session->GlassPreview.reset();
            if (window)
                window->ApplyWorkspaceGlass();
            else
                for (const QPointer<MainWindow>& other : session->Windows)
                    if (other && !other->IsClosed()) {
                        // One surviving window is enough, since ApplyWorkspaceGlass goes through
                        // all the session's windows.
                        other->ApplyWorkspaceGlass();
                        break;
                    }
        }
    } clear{session, self, generation};
    co_await SaveWorkspaceSettingsAsync([intensity](UserSettings settings) {
        settings.GlassIntensity = intensity;
        return settings;
    });
}

// --- Applying theme and glass -------------------------------------------------------------------

void MainWindow::ApplyWorkspaceTheme()
{
    // The applied theme is one shared state while each window may want its own, so the active
    // window decides. With no active window in the session, the calling one does.
    MainWindow* source = this;
    for (const QPointer<MainWindow>& window : m_session->Windows)
        if (window && !window->IsClosed() && window->isActiveWindow()) {
            source = window;
            break;
        }
    const AppTheme theme = source->SelectedTheme();
    // Applying a theme and rebuilding the palette is skipped when that theme is already in force;
    // the glass and the menus are refreshed either way.
    if (!FocusTheme::State().ThemeApplied() || FocusTheme::State().AppliedTheme() != theme) {
        FocusTheme::Apply(theme);
        ApplicationStyleSheet::RefreshPalette();
    }
    ApplyWorkspaceGlass();
    // Iterates over a copy, so a change to the session's list during the calls cannot invalidate
    // the loop.
    const QList<QPointer<MainWindow>> windows = m_session->Windows;
    for (const QPointer<MainWindow>& window : windows)
        if (window && !window->IsClosed()) {
            window->RefreshThemeMenu();
            window->RefreshWorkspaceButton();
        }
}

// Brings the theme, the windows and their sliders to one intensity, the preview if there is one.
// It is used both while dragging and after a save.
void MainWindow::ApplyWorkspaceGlass()
{
    const int intensity = EffectiveGlassIntensity();
    FocusTheme::ApplyGlass(intensity);
    const QList<QPointer<MainWindow>> windows = m_session->Windows;
    for (const QPointer<MainWindow>& window : windows)
        if (window && !window->IsClosed()) {
            window->ApplyGlassToWindow(intensity);
            window->RefreshGlassMenu(intensity);
        }
}

void MainWindow::ApplyGlassToWindow(int intensity)
{
    if (!m_appearance)
        m_appearance = std::make_shared<AppearanceState>();
    const bool on = intensity > 0;
    // The window cares only about on or off: going from 30 to 60 returns here, going from 0 to 1
    // does not.
    if (on == m_appearance->GlassOn)
        return;
    m_appearance->GlassOn = on;
    // Listed by preference, with the plain window as the last resort.
    m_appearance->Hint = on ? std::vector<TransparencyLevel>{TransparencyLevel::AcrylicBlur, TransparencyLevel::Blur,
                                                             TransparencyLevel::None}
                            : std::vector<TransparencyLevel>{TransparencyLevel::None};
    // Follows the change of GlassOn, which GlassBackground reads.
    UpdateGlassBackground();
}

void MainWindow::UpdateGlassBackground()
{
    // The window paints GlassBackground(); no window system here grants a blurred
    // backdrop, so it stays the opaque Editor brush.
    setAttribute(Qt::WA_TranslucentBackground, GlassBackground().alpha() < 255);
    update();
}

// --- Title palm ------------------------------------------------------------------------------

QRect MainWindow::TitlePalmClip() const
{
    return m_appearance && m_appearance->PalmClip ? *m_appearance->PalmClip : QRect();
}

int MainWindow::TitlePalmClipInstalls() const
{
    return m_appearance ? m_appearance->PalmClipInstalls : 0;
}

// Moves the palm onto its anchor and masks it to the title bar's height, extended over a tab strip
// that sits directly beneath. The watcher calls it again on layout changes, so repeated calls must
// be cheap.
void MainWindow::UpdateTitlePalmClip()
{
    if (!TitlePalm || !TitlePalmAnchor || !TitleBar)
        return;
    if (!m_appearance)
        m_appearance = std::make_shared<AppearanceState>();
    if (!TitlePalm->findChild<AppearancePalmDrawing*>()) {
        auto* drawing = new AppearancePalmDrawing(TitlePalm);
        drawing->setGeometry(0, 0, TitlePalm->width(), TitlePalm->height());
        // Made together with the drawing, so later calls do not install the filter again. The
        // toolbar and workspace hosts may be null and are then skipped.
        auto* watcher = new AppearancePalmWatcher(this);
        for (QWidget* watched : {static_cast<QWidget*>(TitlePalmAnchor), static_cast<QWidget*>(TitleBar),
                                 static_cast<QWidget*>(ToolbarHost), static_cast<QWidget*>(WorkspaceHost)})
            if (watched)
                watched->installEventFilter(watcher);
        drawing->show();
    }
    QWidget* parent = TitlePalm->parentWidget();
    if (!parent)
        return;
    // move() takes parent coordinates, so the anchor's corner is mapped there; the parent must be
    // an ancestor of the anchor.
    const QPoint origin = TitlePalmAnchor->mapTo(parent, QPoint(0, 0));
    TitlePalm->move(origin);
    int visible = TitleBar->height();
    // On the home view, or with a visible toolbar under the title bar, the palm ends at the title
    // bar's lower edge.
    if (!m_homeShown && !(ToolbarHost && ToolbarHost->isVisible())) {
        const int x = TitlePalmAnchor->width() / 2;
        for (Group* group : Groups()) {
            if (!group->Tabs || !group->Tabs->TabBar() || !group->Tabs->TabBar()->isVisible())
                continue;
            QWidget* bar = group->Tabs->TabBar();
            // A group's tabs may sit in another window, and mapping from this one needs the bar to
            // be inside it.
            if (bar->window() != this)
                continue;
            // Takes the point below the anchor's middle at the current lower edge of the clip, in
            // the bar's coordinates. A y near 0 means the bar begins right there.
            const QPoint p = bar->mapFrom(this, TitlePalmAnchor->mapTo(this, QPoint(x, visible)));
            // One pixel of gap or overlap is tolerated, and the point must lie within the bar's
            // width.
            if (std::abs(p.y()) > 1 || p.x() < 0 || p.x() >= bar->width())
                continue;
            // Moves the edge to the bottom of the bar. With the edge at 40 and a bar 32 high
            // starting at 41, p.y() is -1 and the result is 40 + 32 + 1 = 73.
            visible = visible + bar->height() - p.y();
        }
    }
    const QRect clip(0, 0, TitlePalm->width(), visible);
    TitlePalm->raise();
    TitlePalm->show();
    // An unchanged clip leaves the mask alone, so the counter records actual changes and not
    // calls.
    if (m_appearance->PalmClip && *m_appearance->PalmClip == clip)
        return;
    m_appearance->PalmClip = clip;
    ++m_appearance->PalmClipInstalls;
    // The mask is in the palm's own coordinates, hence the clip's origin at (0,0); it also cuts
    // the child that does the drawing.
    TitlePalm->setMask(QRegion(clip));
}

} // namespace Velkaris::Demo
