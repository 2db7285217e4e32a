/*
 * A vertical StackView with packing to the start switched on.
 */
#include "DocumentStack.h"

namespace korvel {

DocumentStack::DocumentStack(QWidget *parent) : StackView(Qt::Vertical, parent) { setPacksToStart(true); }

} // namespace korvel
