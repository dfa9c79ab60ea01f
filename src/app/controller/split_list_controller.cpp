/*
 * Base of the split-tunnelling list editors. initData picks one of four persisted QStringLists in
 * AppData, chosen by the subclass's list kind and the route's type, and copies it into a
 * QStringListModel for list views. Subclasses edit the chosen list in place through list() and
 * then call store, which saves, copies the list into the model again, signals websitesChanged and
 * fires AppUpdate on the event bus.
 */
#include "controller/split_list_controller.h"

#include "bean/app_events.h"
#include "common/app_logger.h"
#include "model/global_data.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Integers only; QML hands whole numbers over as doubles at times.
std::optional<int> integerArgument(const QVariant& value)
{
    bool ok = false;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        const qlonglong n = value.toLongLong(&ok);
        // An unsigned 64-bit value is also checked as unsigned, so one too large for int is
        // refused whatever toLongLong makes of it.
        if (ok && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() &&
            !(value.typeId() == QMetaType::ULongLong && value.toULongLong() > quint64(std::numeric_limits<int>::max())))
            return int(n);
        return std::nullopt;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble(&ok);
        // A floating value counts only when finite, whole and in int range: 2.0 gives 2, while
        // 2.5, NaN and 1e12 give nothing.
        if (ok && std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max())
            return int(d);
        return std::nullopt;
    }
    // Strings, booleans and a missing key (an invalid QVariant) are refused.
    default: return std::nullopt;
    }
}

} // namespace

SplitListController::SplitListController(ListKind kind, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
{
}

bool SplitListController::initData(const QVariantMap& routeArguments)
{
    const std::optional<int> type = integerArgument(routeArguments.value(QStringLiteral("type")));
    // On failure nothing changes: the list, type and model stay as they were.
    if (!type) {
        AppLogger::ui(QStringLiteral("%1.initData: route argument \"type\" is not an integer")
                          .arg(QString::fromLatin1(metaObject()->className())),
                      AppLogLevel::warn);
        return false;
    }
    initData(*type);
    return true;
}

void SplitListController::initData(int type)
{
    AppData& data = GlobalData::appData();
    // Only 1 selects the bypass lists; any other integer, 0 included, selects the route lists.
    const bool bypass = type == kBypassType;
    if (m_kind == ListKind::sites)
        m_list = bypass ? &data.bypassSiteList : &data.routeSiteList;
    else
        m_list = bypass ? &data.bypassSubList : &data.routeSubList;
    // typeChanged fires only on a real change, but the list is reloaded and websitesChanged is
    // sent every time.
    const bool typeChangedNow = type != m_type;
    m_type = type;
    if (typeChangedNow)
        emit typeChanged();
    // The model holds a copy, so it is reloaded here and again in store after each edit.
    m_entries.setStringList(*m_list);
    emit websitesChanged();
}

void SplitListController::store()
{
    // Requires initData first, since m_list is dereferenced. The state is saved first and
    // AppUpdate fires last, so its handlers run after the save.
    GlobalData::save();
    m_entries.setStringList(*m_list);
    emit websitesChanged();
    GlobalData::eventBus().fire(AppUpdate{});
}
