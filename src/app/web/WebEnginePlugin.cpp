#include "WebEnginePlugin.h"

#include "EngineContent.h"

namespace korvel {

std::unique_ptr<WebContent> WebEnginePlugin::createContent(WebContentHooks hooks, WebContentOptions options)
{
    return std::make_unique<EngineContent>(std::move(hooks), options);
}

} // namespace korvel
