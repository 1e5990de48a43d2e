/*
 * Builds a row of checkable level buttons and folds their states into one bit mask. A click on a
 * toggle runs UpdateMask, which recomputes the mask from the buttons and raises the change event
 * only when it differs. The select-all and close buttons go through SetLevels instead, which moves
 * the toggles with m_updating set and then calls UpdateMask once.
 */
#include "logs/LogLevelFilterPanel.h"

#include "editor/SearchBar.h"
#include "ui/FlowLayout.h"
#include "ui/FocusTheme.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace Velkaris::Demo::Logs {

namespace {

struct LevelToggleEntry
{
    const char16_t* Label;
    LogLevel Bit;
};

// Most severe first: the toggles people reach for first stand at the left.
constexpr LevelToggleEntry LevelToggleOrder[] = {
    {u"Fatal", LogLevel::Fatal}, {u"Error", LogLevel::Error}, {u"Warn", LogLevel::Warning}, {u"Info", LogLevel::Info},
    {u"Debug", LogLevel::Debug}, {u"Trace", LogLevel::Trace}, {u"Без уровня", LogLevel::Other},
};

const QString SelectAllText = QStringLiteral("Выбрать все");
const QString ClearAllText = QStringLiteral("Снять все");

} // namespace

LogLevelFilterPanel::LogLevelFilterPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LogLevelFilterPanel"));
    setAccessibleName(QStringLiteral("Видимые уровни лога"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget();
    m_body->setObjectName(QStringLiteral("LogLevelFilterBody"));
    // Without this Qt would not paint the palette's Window colour that ApplyTheme sets.
    m_body->setAutoFillBackground(true);
    outer->addWidget(m_body);
    m_flow = new FlowLayout(4, 3, m_body);
    m_flow->setContentsMargins(6, 3, 6, 3);

    for (const LevelToggleEntry& entry : LevelToggleOrder) {
        const QString label = QString::fromUtf16(entry.Label);
        QPushButton* toggle = Editor::SearchBar::Option(label, QStringLiteral("Показывать строки · ") + label);
        toggle->setObjectName(QStringLiteral("LogLevelToggle") + label);
        // Ticked before the connection is made: an earlier toggled signal would reach UpdateMask
        // while m_selectAll is still null.
        toggle->setChecked(true);
        QObject::connect(toggle, &QPushButton::toggled, this, [this] { UpdateMask(); });
        m_toggles.emplace(std::int32_t(entry.Bit), toggle);
        m_flow->addWidget(toggle);
    }
    // A partial mask such as Error alone goes to All first; only a second click empties it.
    m_selectAll = Editor::SearchBar::Command(
        ClearAllText, [this] { SetLevels(m_levels == LogLevel::All ? LogLevel{} : LogLevel::All); }, false);
    m_selectAll->setObjectName(QStringLiteral("LogLevelSelectAll"));
    // The name follows the label, which changes with the mask.
    m_selectAll->setAccessibleName(QString());
    m_flow->addWidget(m_selectAll);
    m_close = Editor::SearchBar::Icon(QStringLiteral("×"), QStringLiteral("Сбросить и закрыть фильтр уровней"), [this] {
        SetLevels(LogLevel::All);
        m_closeRequested.Raise();
    });
    m_close->setObjectName(QStringLiteral("LogLevelClose"));
    m_flow->addWidget(m_close);

    ApplyTheme();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { ApplyTheme(); });
}

LogLevelFilterPanel::~LogLevelFilterPanel() = default;

QPushButton* LogLevelFilterPanel::Toggle(LogLevel level) const
{
    // The map is keyed by the single bits of the table, so a level without a toggle gives null.
    const auto found = m_toggles.find(std::int32_t(level));
    return found == m_toggles.end() ? nullptr : found->second;
}

void LogLevelFilterPanel::SetLevels(LogLevel mask)
{
    // Each setChecked that flips a toggle emits toggled and enters UpdateMask; the flag makes
    // those calls return, so no half-applied mask is announced.
    m_updating = true;
    // The flag must not stay set if a handler throws: the panel would stop reacting.
    struct ClearUpdating
    {
        bool& Flag;
        ~ClearUpdating() { Flag = false; }
    } clear{m_updating};
    for (const auto& [bit, toggle] : m_toggles)
        toggle->setChecked((std::int32_t(mask) & bit) != 0);
    // Cleared by hand because the destructor runs only after UpdateMask, which would otherwise
    // return at once and leave m_levels stale.
    clear.Flag = false;
    UpdateMask();
}

void LogLevelFilterPanel::UpdateMask()
{
    if (m_updating)
        return;
    std::int32_t mask = 0;
    for (const auto& [bit, toggle] : m_toggles)
        if (toggle->isChecked())
            mask |= bit;
    if (LogLevel(mask) == m_levels)
        return;
    // Mask and label are set before the event, so a handler already reads the new Levels.
    m_levels = LogLevel(mask);
    m_selectAll->setText(m_levels == LogLevel::All ? ClearAllText : SelectAllText);
    m_levelsChanged.Raise();
}

void LogLevelFilterPanel::ApplyTheme()
{
    FocusTheme::ThemeState& theme = FocusTheme::State();
    QPalette palette = m_body->palette();
    palette.setColor(QPalette::Window, theme.Chrome.Color());
    palette.setColor(QPalette::WindowText, theme.Text.Color());
    m_body->setPalette(palette);
}

} // namespace Velkaris::Demo::Logs
