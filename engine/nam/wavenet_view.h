#pragma once

#include <Eigen/Dense>

namespace nam::wavenet
{
/** A column-major block of channels (rows) by frames (columns) with unit inner stride: a
    whole matrix, its leading columns, or a band of its rows. Binding one never copies. */
using ConstView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using View = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
} // namespace nam::wavenet
