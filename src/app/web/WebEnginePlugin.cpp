#include "WebEnginePlugin.h"

#include "EngineContent.h"

namespace QtWebEngineCore {
// The engine's own set-up of the OpenGL context that its views share with Qt.
// Linked in, the engine runs it before the application object exists; loaded
// later, as here, it does not, and the first view would crash without it. The
// engine exports it for exactly this late start (QtWebEngineQuick::initialize
// calls it when the application already exists).
Q_DECL_IMPORT void initialize();
} // namespace QtWebEngineCore

namespace korvel {

WebEnginePlugin::WebEnginePlugin()
{
    QtWebEngineCore::initialize();
}

std::unique_ptr<WebContent> WebEnginePlugin::createContent(WebContentHooks hooks, WebContentOptions options)
{
    return std::make_unique<EngineContent>(std::move(hooks), options);
}

} // namespace korvel
