#include "app/SettingsState.h"

#include "app/StoreIfChanged.h"

#include "app/Languages.h"
#include "app/Resolutions.h"
#include "app/SystemDisplayModeSource.h"

SettingsState::SettingsState(QObject* parent)
    : QObject(parent), m_displayModes(std::make_unique<SystemDisplayModeSource>())
{}

SettingsState::~SettingsState() = default;

QString SettingsState::langFilename() const
{
    return languageFlagUrl(languageIndex(m_langCode));
}

QString SettingsState::resolutionName() const
{
    return ::resolutionName(m_resolution);
}

void SettingsState::setLangCode(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (storeIfChanged(m_langCode, trimmed))
        emit changed();
}

void SettingsState::setFullscreen(bool v)
{
    if (storeIfChanged(m_fullscreen, v))
        emit changed();
}

void SettingsState::setResolution(const QSize& value)
{
    if (storeIfChanged(m_resolution, value))
        emit changed();
}

void SettingsState::setResolutionName(const QString& name)
{
    if (m_resolutionNames.contains(name, Qt::CaseSensitive))
        setResolution(parseResolutionName(name));
}

void SettingsState::setNotifyBoss(bool value)
{
    if (storeIfChanged(m_notifyBoss, value))
        emit changed();
}

void SettingsState::setNotifyEvent(bool value)
{
    if (storeIfChanged(m_notifyEvent, value))
        emit changed();
}

void SettingsState::setNotifyOther(bool value)
{
    if (storeIfChanged(m_notifyOther, value))
        emit changed();
}

void SettingsState::applyLoaded(const QString& language, bool fullscreen, const QSize& size,
                                bool notifyBoss, bool notifyEvent, bool notifyOther)
{
    m_langCode = language.trimmed();
    if (m_langCode.isEmpty())
        m_langCode = QStringLiteral("EN");
    m_fullscreen = fullscreen;
    m_resolution = clampResolution(size);
    m_resolutionNames.clear();
    for (const QSize& offered : availableResolutions(m_resolution, m_displayModes->modes()))
        m_resolutionNames.append(::resolutionName(offered));
    m_notifyBoss = notifyBoss;
    m_notifyEvent = notifyEvent;
    m_notifyOther = notifyOther;
    emit changed();
}

void SettingsState::setDisplayModeSource(std::unique_ptr<DisplayModeSource> source)
{
    if (source)
        m_displayModes = std::move(source);
}
