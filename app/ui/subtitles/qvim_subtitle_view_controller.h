#pragma once

#include "platform/ui/view_controller.h"

// The transcript page of the right-hand panel; for now an empty white page.
// The panel only hosts, shows and hides its view. Main thread only.
class QvIMSubtitleViewController : public platform::ui::ViewController {
 public:
  QvIMSubtitleViewController();
  ~QvIMSubtitleViewController() override;

 protected:
  QWidget* loadView() override;
};
