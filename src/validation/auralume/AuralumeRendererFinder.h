#pragma once

#include <QList>

class QWidget;

namespace sonvela {

class AuralumeView;

// Every light-effect view in a widget tree, depth first, parents before later siblings. A light-effect
// view is listed alone: its own children are not searched. No widget: an empty list.
class AuralumeRendererFinder {
public:
    static QList<AuralumeView*> renderers(QWidget* root);
};

} // namespace sonvela
