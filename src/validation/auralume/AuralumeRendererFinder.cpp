/*
 * Recurses through a widget tree and stops each branch at the first light-effect view it reaches.
 */
#include "validation/auralume/AuralumeRendererFinder.h"

#include "ui/lighteffect/AuralumeView.h"

namespace sonvela {

QList<AuralumeView*> AuralumeRendererFinder::renderers(QWidget* root)
{
    if (!root)
        return {};
    if (auto* view = qobject_cast<AuralumeView*>(root))
        return { view };
    QList<AuralumeView*> found;
    for (QObject* child : root->children()) {
        // Child widgets that are windows of their own are skipped, so views inside them are never
        // listed.
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            found += renderers(widget);
    }
    return found;
}

} // namespace sonvela
