#pragma once

#include "plans/WebContent.h"

#include <QObject>

namespace korvel {

// The module's one object, found by the program's plugin loader.
class WebEnginePlugin : public QObject, public WebEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "app.korvel.WebEngine/1")
    Q_INTERFACES(korvel::WebEngine)

public:
    WebEnginePlugin();
    std::unique_ptr<WebContent> createContent(WebContentHooks hooks, WebContentOptions options) override;
};

} // namespace korvel
