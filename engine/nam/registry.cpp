// The one explicit table of built-in architectures. Adding an architecture is one line
// here, in this order:
//   1 "Linear", 2 "WaveNet", 3 "SlimmableContainer", 4 "ConvNet", 5 "LSTM", 6 "Sequential".
// Example: register_config_parser (registry, "Linear", &linear::create_linear_config);

#include "convnet.h"
#include "container.h"
#include "get_dsp.h"
#include "linear.h"
#include "lstm.h"
#include "sequential.h"
#include "wavenet_chooser.h"

namespace nam
{
void register_builtin_architectures (ConfigParserRegistry& registry)
{
    (void) registry;
    register_config_parser (registry, "Linear", &linear::create_linear_config);
    register_config_parser (registry, "WaveNet", &wavenet::create_wavenet_config);
    register_config_parser (registry, "SlimmableContainer", &container::create_container_config);
    register_config_parser (registry, "ConvNet", &convnet::create_convnet_config);
    register_config_parser (registry, "LSTM", &lstm::create_lstm_config);
    register_config_parser (registry, "Sequential", &sequential::create_sequential_config);
}
} // namespace nam
