// The picker's failure report: the product's report over the carried error's texts.
#include "failure.hpp"

#include "mirrel/failure_report.hpp"

namespace mirrel_picker {

std::string failure_report(const AnyError& error) { return mirrel::failure_report(error.message(), error.causes()); }

}  // namespace mirrel_picker
