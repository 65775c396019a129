#pragma once
// One of each parameter control, built as the filter window builds them and laid
// out in labelled groups: the developer tool's panel and the benchmarks' set.
#include <QWidget>
#include <vector>

class ParameterControl;
class IControlWindow;
class ToneCurveControl;

class ControlGallery : public QWidget
{
    Q_OBJECT

public:
    explicit ControlGallery(IControlWindow* window, QWidget* parent = nullptr);

    // In building order: 'Intn', 'CFbr', 'CFfc', 'CFs1', 'CGcs', 'BWcc', the grey and
    // the colour tone curves, 'CFd1', split toning, 'VGce', 'FiMO', 'RndS', 'LLly'.
    const std::vector<ParameterControl*>& Controls() const { return controls_; }
    ToneCurveControl* ColorCurves() const { return colorCurves_; }

private:
    std::vector<ParameterControl*> controls_;
    ToneCurveControl* colorCurves_ = nullptr;
};
