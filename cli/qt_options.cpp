// SPDX-License-Identifier: MIT
#include "cli/qt_options.h"

#include <algorithm>
#include <array>

namespace {

// Qt's options that stand alone.
constexpr std::array<QLatin1StringView, 6> flagOptions = {
    QLatin1StringView("reverse"),     QLatin1StringView("widgetcount"),
    QLatin1StringView("testability"), QLatin1StringView("nograb"),
    QLatin1StringView("dograb"),      QLatin1StringView("sync"),
};

// Qt's options that take the next argument as their value. -geometry,
// -title and -icon are the xcb platform's words for -qwindowgeometry,
// -qwindowtitle and -qwindowicon.
constexpr std::array<QLatin1StringView, 17> valueOptions = {
    QLatin1StringView("platform"),
    QLatin1StringView("platformpluginpath"),
    QLatin1StringView("platformtheme"),
    QLatin1StringView("plugin"),
    QLatin1StringView("qwindowgeometry"),
    QLatin1StringView("qwindowicon"),
    QLatin1StringView("qwindowtitle"),
    QLatin1StringView("session"),
    QLatin1StringView("style"),
    QLatin1StringView("stylesheet"),
    QLatin1StringView("qmljsdebugger"),
    QLatin1StringView("display"),
    QLatin1StringView("geometry"),
    QLatin1StringView("title"),
    QLatin1StringView("icon"),
    QLatin1StringView("name"),
    QLatin1StringView("visual"),
};

// Qt's options that also take their value after '=' in the same argument.
constexpr std::array<QLatin1StringView, 3> joinedValueOptions = {
    QLatin1StringView("style"), QLatin1StringView("stylesheet"),
    QLatin1StringView("qmljsdebugger")};

template <std::size_t N> bool among(const std::array<QLatin1StringView, N> &names, QStringView name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The name of an option written "-name" or "--name"; empty for any other argument.
QStringView optionName(const QString &argument)
{
    QStringView name(argument);
    if (!name.startsWith(u'-'))
        return {};
    name = name.sliced(name.startsWith(QLatin1StringView("--")) ? 2 : 1);
    return name.startsWith(u'-') ? QStringView() : name;
}

} // namespace

bool onlyQtOptions(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QStringView name = optionName(arguments[i]);
        if (name.isEmpty())
            return false;
        if (among(flagOptions, name))
            continue;
        if (among(valueOptions, name)) {
            if (++i == arguments.size())
                return false; // its value is missing
            continue;
        }
        const qsizetype equals = name.indexOf(u'=');
        if (equals < 0 || !among(joinedValueOptions, name.first(equals)))
            return false;
    }
    return true;
}
