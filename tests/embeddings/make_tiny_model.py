#!/usr/bin/python3
"""Writes a tiny stand-in for the sentence-embedding model, with the real
model's inputs and first output, for the embedding tests.

    make_tiny_model.py <output.onnx> <vocabulary size>

Inputs input_ids, attention_mask and token_type_ids (int64, batch x length);
output last_hidden_state (float, batch x length x 8). Each token's vector is
its row of a fixed table, plus a marked vector on padded positions (mask 0)
and another per token type, so that counting padding in the mean, or sending
token types other than 0, changes the result.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DIM = 8


def main():
    out, vocab = sys.argv[1], int(sys.argv[2])
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    rng = np.random.default_rng(3)
    table = rng.normal(size=(vocab, DIM)).astype(np.float32)
    pad_mark = np.full(DIM, 5.0, dtype=np.float32)
    type_mark = np.linspace(-3.0, 3.0, DIM).astype(np.float32)

    def int_input(name):
        return helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "length"])

    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["tokens"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one", "mask_f"], ["padded"]),
        helper.make_node("Unsqueeze", ["padded", "last_axis"], ["padded_3d"]),
        helper.make_node("Mul", ["padded_3d", "pad_mark"], ["pad_part"]),
        helper.make_node("Cast", ["token_type_ids"], ["types_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["types_f", "last_axis"], ["types_3d"]),
        helper.make_node("Mul", ["types_3d", "type_mark"], ["type_part"]),
        helper.make_node("Add", ["tokens", "pad_part"], ["with_pad"]),
        helper.make_node("Add", ["with_pad", "type_part"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny-sentence-encoder",
        [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch", "length", DIM])],
        initializer=[
            numpy_helper.from_array(table, "table"),
            numpy_helper.from_array(pad_mark, "pad_mark"),
            numpy_helper.from_array(type_mark, "type_mark"),
            numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one"),
            numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis"),
        ],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main()
