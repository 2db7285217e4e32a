#pragma once

#include "StackView.h"

namespace korvel {

// The vertical stack inside a scroll area: its content starts at the top and
// leftover height stays below the last widget.
class DocumentStack : public StackView
{
    Q_OBJECT

public:
    explicit DocumentStack(QWidget *parent = nullptr);
};

} // namespace korvel
