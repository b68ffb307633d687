// The one explicit table of built-in architectures. Adding an architecture is one line
// here, naming its parser and its estimator, in this order:
//   1 "Linear", 2 "WaveNet", 3 "SlimmableContainer", 4 "ConvNet", 5 "LSTM", 6 "Sequential".
// Example: register_config_parser (registry, "Linear", &linear::create_linear_config, &linear::estimate_linear_model);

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
    register_config_parser (registry, "Linear", &linear::create_linear_config, &linear::estimate_linear_model);
    register_config_parser (registry, "WaveNet", &wavenet::create_wavenet_config, &wavenet::estimate_wavenet_model);
    register_config_parser (registry, "SlimmableContainer", &container::create_container_config, &container::estimate_container_model);
    register_config_parser (registry, "ConvNet", &convnet::create_convnet_config, &convnet::estimate_convnet_model);
    register_config_parser (registry, "LSTM", &lstm::create_lstm_config, &lstm::estimate_lstm_model);
    register_config_parser (registry, "Sequential", &sequential::create_sequential_config, &sequential::estimate_sequential_model);
}
} // namespace nam
