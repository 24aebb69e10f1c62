#!/usr/bin/python3
"""Models of the AI echo and noise engine, written as IR v11 (.xml and .bin).

Nothing here is trained or downloaded: the graphs are built from fixed
numbers, so every run writes the same bytes.

  make_aie_model.py --write KIND --out PATH.xml
      KIND: product (the shipped suppressor), identity (hands back the
      microphone spectrum and the states unchanged), identity-no-version
      (the same without the version line), narrow-spectrum (breaks the
      engine's rules: 100 spectrum bins).
  make_aie_model.py --check PATH.xml --input IN.f32 [--recurrent] [--output OUT.f32]
      The numpy forward pass of a model. IN.f32 holds raw little-endian
      float32 steps, each all inputs in index order (with --recurrent only
      inputs 0 to 3: inputs 4 and 5 start at zero and take outputs 2 and 3
      of the step before). Writes each step's outputs in index order to
      OUT.f32, or prints them as text.
  make_aie_model.py --op-cases DIR
      Small graphs, one per operation and broadcast form, each with its
      inputs (NAME.in.f32) and numpy's outputs (NAME.out.f32); DIR/cases.txt
      lists the names.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ET

import numpy as np

BINS = 321

# ---------------------------------------------------------------------------
# numpy semantics of each operation; both the builder (for the shapes it
# declares) and --check (for the values) use them.


def _flag(attrs, key):
    return attrs.get(key, "false") == "true"


def eval_op(op, attrs, ins):
    f32 = np.float32
    with np.errstate(all="ignore"):
        if op == "Add":
            return [np.add(ins[0], ins[1], dtype=f32)]
        if op == "Subtract":
            return [np.subtract(ins[0], ins[1], dtype=f32)]
        if op == "Multiply":
            return [np.multiply(ins[0], ins[1], dtype=f32)]
        if op == "Divide":
            return [np.divide(ins[0], ins[1], dtype=f32)]
        if op == "Maximum":
            return [np.maximum(ins[0], ins[1]).astype(f32)]
        if op == "Minimum":
            return [np.minimum(ins[0], ins[1]).astype(f32)]
        if op == "Clamp":
            return [np.clip(ins[0], f32(float(attrs["min"])), f32(float(attrs["max"]))).astype(f32)]
        if op == "Sqrt":
            return [np.sqrt(ins[0]).astype(f32)]
        if op == "Log":
            return [np.log(ins[0]).astype(f32)]
        if op == "Exp":
            return [np.exp(ins[0]).astype(f32)]
        if op == "Sigmoid":
            return [(f32(1) / (f32(1) + np.exp(-ins[0]))).astype(f32)]
        if op == "Tanh":
            return [np.tanh(ins[0]).astype(f32)]
        if op == "MatMul":
            a, b = ins[0].astype(np.float64), ins[1].astype(np.float64)
            if a.ndim >= 2 and _flag(attrs, "transpose_a"):
                a = np.swapaxes(a, -1, -2)
            if b.ndim >= 2 and _flag(attrs, "transpose_b"):
                b = np.swapaxes(b, -1, -2)
            return [np.matmul(a, b).astype(f32)]
        if op == "Concat":
            return [np.concatenate(ins, axis=int(attrs["axis"])).astype(f32)]
        if op == "Reshape":
            data, pattern = ins[0], [int(v) for v in ins[1].reshape(-1)]
            if _flag(attrs, "special_zero"):
                pattern = [data.shape[i] if v == 0 else v for i, v in enumerate(pattern)]
            return [np.reshape(data, pattern).astype(f32)]
        if op == "VariadicSplit":
            data = ins[0]
            axis = int(ins[1].reshape(-1)[0])
            lengths = [int(v) for v in ins[2].reshape(-1)]
            if -1 in lengths:
                lengths[lengths.index(-1)] = data.shape[axis] - sum(v for v in lengths if v != -1)
            cuts = np.cumsum(lengths)[:-1]
            return [part.astype(f32) for part in np.split(data, cuts, axis=axis)]
    raise ValueError("unknown operation " + op)


# ---------------------------------------------------------------------------
# Building and writing graphs.


class Graph:
    def __init__(self, name):
        self.name = name
        self.layers = []  # dicts: id, name, type, data, inputs [(layer, port)], outputs [shape], dtypes
        self.weights = bytearray()
        self.version = None

    def _add(self, type_, name, data, inputs, outputs, dtypes=None, names=None):
        layer = {
            "id": len(self.layers),
            "name": name or "%s_%d" % (type_.lower(), len(self.layers)),
            "type": type_,
            "data": data,
            "inputs": inputs,
            "outputs": [tuple(s) for s in outputs],
            "dtypes": dtypes or ["f32"] * len(outputs),
            "names": names,
        }
        self.layers.append(layer)
        return [(layer["id"], i) for i in range(len(outputs))]

    def shape(self, ref):
        return self.layers[ref[0]]["outputs"][ref[1]]

    def parameter(self, name, shape):
        return self._add("Parameter", name, {"shape": ",".join(map(str, shape)), "element_type": "f32"}, [],
                         [shape], names=name)[0]

    def const(self, value, dtype="f32", name=None):
        array = np.asarray(value, dtype=np.float32 if dtype == "f32" else np.int64)
        raw = array.astype("<f4" if dtype == "f32" else "<i8").tobytes()
        data = {"element_type": dtype, "shape": ",".join(map(str, array.shape)),
                "offset": str(len(self.weights)), "size": str(len(raw))}
        self.weights += raw
        ref = self._add("Const", name, data, [], [array.shape], dtypes=[dtype])[0]
        self.layers[ref[0]]["value"] = array
        return ref

    def op(self, type_, inputs, attrs=None, name=None, outputs=1):
        attrs = attrs or {}
        probe = [self.layers[r[0]].get("value") if self.layers[r[0]]["type"] == "Const"
                 else np.zeros(self.shape(r), np.float32) for r in inputs]
        shapes = [o.shape for o in eval_op(type_, attrs, probe)]
        refs = self._add(type_, name, attrs, inputs, shapes)
        return refs if outputs > 1 else refs[0]

    def result(self, ref, name=None):
        # An output is known by the name of the tensor it hands out.
        producer = self.layers[ref[0]]
        if name and not producer["names"]:
            producer["names"] = name
        self._add("Result", name, None, [ref], [])

    def xml(self):
        net = ET.Element("net", name=self.name, version="11")
        layers = ET.SubElement(net, "layers")
        edges = []
        for layer in self.layers:
            e = ET.SubElement(layers, "layer", id=str(layer["id"]), name=layer["name"], type=layer["type"],
                              version="opset1")
            if layer["data"]:
                ET.SubElement(e, "data", **layer["data"])
            port_id = 0
            if layer["inputs"]:
                inputs = ET.SubElement(e, "input")
                for src in layer["inputs"]:
                    p = ET.SubElement(inputs, "port", id=str(port_id), precision=_precision(self, src))
                    _dims(p, self.shape(src))
                    src_layer = self.layers[src[0]]
                    src_port = len(src_layer["inputs"]) + src[1]
                    edges.append((src[0], src_port, layer["id"], port_id))
                    port_id += 1
            if layer["outputs"]:
                outputs = ET.SubElement(e, "output")
                for i, shape in enumerate(layer["outputs"]):
                    attrs = {"id": str(port_id), "precision": "FP32" if layer["dtypes"][i] == "f32" else "I64"}
                    if layer["names"]:
                        attrs["names"] = layer["names"]
                    p = ET.SubElement(outputs, "port", **attrs)
                    _dims(p, shape)
                    port_id += 1
        edge_list = ET.SubElement(net, "edges")
        for f, fp, t, tp in edges:
            ET.SubElement(edge_list, "edge", **{"from-layer": str(f), "from-port": str(fp),
                                                "to-layer": str(t), "to-port": str(tp)})
        rt = ET.SubElement(net, "rt_info")
        conversion = ET.SubElement(rt, "conversion_parameters")
        if self.version:
            ET.SubElement(conversion, "input_model", value=self.version)
        ET.SubElement(conversion, "generator", value="make_aie_model.py")
        ET.indent(net)
        return '<?xml version="1.0"?>\n' + ET.tostring(net, encoding="unicode") + "\n"

    def write(self, xml_path):
        base = os.path.splitext(xml_path)[0]
        os.makedirs(os.path.dirname(os.path.abspath(xml_path)), exist_ok=True)
        with open(xml_path, "w", encoding="utf-8", newline="\n") as f:
            f.write(self.xml())
        with open(base + ".bin", "wb") as f:
            f.write(bytes(self.weights))


def _precision(graph, ref):
    return "FP32" if graph.layers[ref[0]]["dtypes"][ref[1]] == "f32" else "I64"


def _dims(port, shape):
    for d in shape:
        ET.SubElement(port, "dim").text = str(d)


# ---------------------------------------------------------------------------
# The engine's models. Inputs by index: far-end spectrum real and imaginary,
# microphone spectrum real and imaginary, two state tensors. Outputs: the
# cleaned microphone spectrum real and imaginary, the next states.

def _engine_inputs(graph, bins=BINS):
    names = ["ref_re", "ref_im", "mic_re", "mic_im", "state_ref", "state_mic"]
    return [graph.parameter(n, (1, bins)) for n in names]


def identity_model(version=True, bins=BINS):
    g = Graph("aie_identity")
    if version:
        g.version = "corandel-aie-identity 1.0"
    ref_re, ref_im, mic_re, mic_im, state_ref, state_mic = _engine_inputs(g, bins)
    for ref, name in ((mic_re, "out_re"), (mic_im, "out_im"), (state_ref, "next_state_ref"),
                      (state_mic, "next_state_mic")):
        g.result(ref, name)
    return g


# The suppressor's numbers. The spectra are on the 16-bit sample scale summed
# over a 640-point window, so speech bins reach 1e10 and more in power.
SUPPRESSOR = {
    "attack": 0.3,      # far-end power follows a rise within a block or two
    "release": 0.88,    # and holds a fall long enough to cover the echo path
    "mic_smooth": 0.3,  # microphone power, smoothed a little against flutter
    "echo_gain": 1.0,   # g: the loudest echo expected relative to the far end
    "slope": 2.0,       # a
    "offset": -1.5,     # b
    "floor": 0.003,     # no bin is cut below -50 dB
    "eps": 1.0,         # keeps the logarithms finite in digital silence
}


def product_model():
    p = SUPPRESSOR
    g = Graph("aie_suppressor")
    g.version = "corandel-aie-suppressor 1.0"
    ref_re, ref_im, mic_re, mic_im, state_ref, state_mic = _engine_inputs(g)

    def smooth(state, power, keep):
        kept = g.op("Multiply", [state, g.const(np.float32(keep))])
        fresh = g.op("Multiply", [power, g.const(np.float32(1 - keep))])
        return g.op("Add", [kept, fresh])

    pr = g.op("Add", [g.op("Multiply", [ref_re, ref_re]), g.op("Multiply", [ref_im, ref_im])], name="ref_power")
    pm = g.op("Add", [g.op("Multiply", [mic_re, mic_re]), g.op("Multiply", [mic_im, mic_im])], name="mic_power")
    # Fast attack, slow release: the larger of two averages.
    next_ref = g.op("Maximum", [smooth(state_ref, pr, p["attack"]), smooth(state_ref, pr, p["release"])],
                    name="smoothed_ref_power")
    next_mic = smooth(state_mic, pm, p["mic_smooth"])
    eps = g.const(np.float32(p["eps"]))
    echo = g.op("Multiply", [next_ref, g.const(np.full((1, BINS), p["echo_gain"], np.float32))])
    log_mic = g.op("Log", [g.op("Add", [next_mic, eps])])
    log_echo = g.op("Log", [g.op("Add", [echo, eps])])
    ratio = g.op("Subtract", [log_mic, log_echo], name="log_ratio")
    logit = g.op("Add", [g.op("Multiply", [ratio, g.const(np.float32(p["slope"]))]),
                         g.const(np.float32(p["offset"]))])
    gain = g.op("Clamp", [g.op("Sigmoid", [logit])], {"min": repr(p["floor"]), "max": "1.0"}, name="gain")
    g.result(g.op("Multiply", [mic_re, gain]), "out_re")
    g.result(g.op("Multiply", [mic_im, gain]), "out_im")
    g.result(next_ref, "next_state_ref")
    g.result(next_mic, "next_state_mic")
    return g


KINDS = {
    "product": product_model,
    "identity": identity_model,
    "identity-no-version": lambda: identity_model(version=False),
    "narrow-spectrum": lambda: identity_model(bins=100),
}

# ---------------------------------------------------------------------------
# --check: reads a model file and runs it with numpy.


def read_model(xml_path):
    root = ET.parse(xml_path).getroot()
    weights = b""
    bin_path = os.path.splitext(xml_path)[0] + ".bin"
    if os.path.exists(bin_path):
        with open(bin_path, "rb") as f:
            weights = f.read()
    layers = {}
    order = []
    for e in root.find("layers"):
        data = e.find("data")
        layer = {
            "id": e.get("id"), "type": e.get("type"), "attrs": dict(data.attrib) if data is not None else {},
            "in_ports": [p.get("id") for p in (e.find("input") if e.find("input") is not None else [])],
            "out_ports": [p.get("id") for p in (e.find("output") if e.find("output") is not None else [])],
        }
        layers[layer["id"]] = layer
        order.append(layer["id"])
    sources = {}
    for edge in root.find("edges"):
        sources[(edge.get("to-layer"), edge.get("to-port"))] = (edge.get("from-layer"), edge.get("from-port"))
    return layers, order, sources, weights


def run_model(model, inputs):
    layers, order, sources, weights = model
    values = {}
    params = [i for i in order if layers[i]["type"] == "Parameter"]
    results = [i for i in order if layers[i]["type"] == "Result"]
    for i, lid in enumerate(params):
        shape = [int(d) for d in layers[lid]["attrs"]["shape"].split(",") if d != ""]
        values[(lid, layers[lid]["out_ports"][0])] = np.asarray(inputs[i], np.float32).reshape(shape)
    pending = [i for i in order if layers[i]["type"] not in ("Parameter", "Result")]
    while pending:
        progressed = []
        for lid in pending:
            layer = layers[lid]
            srcs = [sources[(lid, p)] for p in layer["in_ports"]]
            if any(s not in values for s in srcs):
                continue
            if layer["type"] == "Const":
                a = layer["attrs"]
                dtype = {"f32": "<f4", "i64": "<i8", "i32": "<i4"}[a["element_type"]]
                shape = [int(d) for d in a["shape"].split(",") if d != ""]
                off, size = int(a["offset"]), int(a["size"])
                outs = [np.frombuffer(weights[off:off + size], dtype=dtype).reshape(shape)]
            else:
                outs = eval_op(layer["type"], layer["attrs"], [values[s] for s in srcs])
            for port, out in zip(layer["out_ports"], outs):
                values[(lid, port)] = out
            progressed.append(lid)
        if not progressed:
            raise ValueError("the graph cannot be ordered")
        pending = [i for i in pending if i not in progressed]
    return [values[sources[(lid, layers[lid]["in_ports"][0])]] for lid in results]


def input_sizes(model):
    layers, order, _, _ = model
    sizes = []
    for lid in order:
        if layers[lid]["type"] == "Parameter":
            sizes.append(int(np.prod([int(d) for d in layers[lid]["attrs"]["shape"].split(",") if d != ""])))
    return sizes


def check(xml_path, input_path, recurrent, output_path):
    model = read_model(xml_path)
    sizes = input_sizes(model)
    fed = sizes[:4] if recurrent else sizes
    data = np.fromfile(input_path, dtype="<f4")
    step = sum(fed)
    if step == 0 or data.size % step:
        raise SystemExit("%s: %d floats are not whole steps of %d" % (input_path, data.size, step))
    states = [np.zeros(sizes[4], np.float32), np.zeros(sizes[5], np.float32)] if recurrent else None
    out = []
    for s in range(data.size // step):
        chunk = data[s * step:(s + 1) * step]
        ins = np.split(chunk, np.cumsum(fed)[:-1])
        if recurrent:
            ins = list(ins) + states
        outs = run_model(model, ins)
        if recurrent:
            states = [outs[2].reshape(-1)[:sizes[4]].copy(), outs[3].reshape(-1)[:sizes[5]].copy()]
        if output_path:
            out.append(np.concatenate([o.reshape(-1) for o in outs]).astype("<f4"))
        else:
            for i, o in enumerate(outs):
                print("step %d output %d: %s" % (s, i, " ".join("%.9g" % v for v in o.reshape(-1))))
    if output_path:
        np.concatenate(out).tofile(output_path) if out else open(output_path, "wb").close()


# ---------------------------------------------------------------------------
# --op-cases: one small graph per operation, checked against numpy.


def op_cases():
    rng = np.random.default_rng(20261219)

    def rand(*shape, low=-2.0, high=2.0):
        return rng.uniform(low, high, shape).astype(np.float32)

    cases = []

    def case(name, build, feeds):
        g = Graph(name)
        params = [g.parameter("in%d" % i, f.shape) for i, f in enumerate(feeds)]
        outs = build(g, *params)
        for i, o in enumerate(outs if isinstance(outs, list) else [outs]):
            g.result(o, "out%d" % i)
        cases.append((name, g, feeds))

    def binary(op, a_shape, b_shape, positive_b=False):
        def build(g, a, b):
            return g.op(op, [a, b])
        low = 0.5 if positive_b else -2.0
        return build, [rand(*a_shape), rand(*b_shape, low=low)]

    def unary(op, low=-3.0, high=3.0, attrs=None):
        return (lambda g, a: g.op(op, [a], attrs)), [rand(2, 5, low=low, high=high)]

    for op in ("Add", "Subtract", "Multiply", "Maximum", "Minimum"):
        case(op.lower() + "_same_shape", *binary(op, (2, 3), (2, 3)))
    case("add_row_broadcast", *binary("Add", (2, 3), (3,)))
    case("subtract_outer_broadcast", *binary("Subtract", (2, 1), (1, 4)))
    case("multiply_rank3_broadcast", *binary("Multiply", (2, 1, 3), (4, 1)))
    case("divide_same_shape", *binary("Divide", (3, 4), (3, 4), positive_b=True))
    case("divide_column_broadcast", *binary("Divide", (3, 4), (3, 1), positive_b=True))
    case("maximum_scalar_broadcast", *binary("Maximum", (2, 3), ()))
    case("minimum_rank4_broadcast", *binary("Minimum", (2, 1, 3, 1), (1, 4, 1, 2)))
    case("multiply_by_weights",
         lambda g, a: g.op("Multiply", [a, g.const(rand(1, 321))]), [rand(1, 321)])
    case("add_weights_scalar",
         lambda g, a: g.op("Add", [g.const(np.float32(0.75)), a]), [rand(1, 321)])
    case("clamp", *unary("Clamp", attrs={"min": "-1.0", "max": "0.5"}))
    case("sqrt", *unary("Sqrt", low=0.0, high=100.0))
    case("log", *unary("Log", low=1e-3, high=1e6))
    case("exp", *unary("Exp", low=-20.0, high=20.0))
    case("sigmoid", *unary("Sigmoid", low=-30.0, high=30.0))
    case("tanh", *unary("Tanh", low=-5.0, high=5.0))
    case("matmul_matrix", *binary("MatMul", (3, 4), (4, 5)))
    case("matmul_vector_matrix", *binary("MatMul", (4,), (4, 5)))
    case("matmul_matrix_vector", *binary("MatMul", (3, 4), (4,)))
    case("matmul_batch_broadcast", *binary("MatMul", (2, 1, 3, 4), (3, 4, 2)))
    case("matmul_transposed",
         lambda g, a, b: g.op("MatMul", [a, b], {"transpose_a": "true", "transpose_b": "true"}),
         [rand(4, 3), rand(5, 4)])
    case("matmul_weights",
         lambda g, a: g.op("MatMul", [a, g.const(rand(321, 8))], {"transpose_a": "false", "transpose_b": "false"}),
         [rand(1, 321)])
    case("concat_axis1",
         lambda g, a, b: g.op("Concat", [a, b], {"axis": "1"}), [rand(2, 3), rand(2, 2)])
    case("concat_negative_axis_three_inputs",
         lambda g, a, b, c: g.op("Concat", [a, b, c], {"axis": "-1"}), [rand(2, 2, 1), rand(2, 2, 3), rand(2, 2, 2)])
    case("concat_axis0",
         lambda g, a, b: g.op("Concat", [a, b], {"axis": "0"}), [rand(1, 4), rand(3, 4)])
    case("reshape_zero_keeps_dimension",
         lambda g, a: g.op("Reshape", [a, g.const([0, -1], "i64")], {"special_zero": "true"}), [rand(2, 3, 4)])
    case("reshape_inferred",
         lambda g, a: g.op("Reshape", [a, g.const([3, -1, 2], "i64")], {"special_zero": "false"}), [rand(2, 3, 4)])
    case("variadic_split_inferred_length",
         lambda g, a: g.op("VariadicSplit", [a, g.const(np.int64(1), "i64"), g.const([2, -1, 1], "i64")],
                           outputs=3), [rand(2, 7)])
    case("variadic_split_negative_axis",
         lambda g, a: g.op("VariadicSplit", [a, g.const([-2], "i64"), g.const([1, 2], "i64")], outputs=2),
         [rand(3, 4)])

    def chain(g, a, b):
        # Several operations feeding one another, a value used twice.
        s = g.op("Add", [g.op("Multiply", [a, a]), g.op("Multiply", [b, b])])
        m = g.op("Sigmoid", [g.op("Log", [g.op("Add", [s, g.const(np.float32(1))])])])
        parts = g.op("VariadicSplit", [m, g.const(np.int64(1), "i64"), g.const([100, 221], "i64")], outputs=2)
        joined = g.op("Concat", [parts[1], parts[0]], {"axis": "1"})
        return [g.op("Multiply", [joined, a]), g.op("Tanh", [s])]
    case("chain_of_operations", chain, [rand(1, 321), rand(1, 321)])
    return cases


def write_op_cases(directory):
    os.makedirs(directory, exist_ok=True)
    names = []
    for name, g, feeds in op_cases():
        path = os.path.join(directory, name + ".xml")
        g.write(path)
        outs = run_model(read_model(path), feeds)
        np.concatenate([f.reshape(-1) for f in feeds]).astype("<f4").tofile(os.path.join(directory, name + ".in.f32"))
        np.concatenate([o.reshape(-1) for o in outs]).astype("<f4").tofile(os.path.join(directory, name + ".out.f32"))
        names.append(name)
    with open(os.path.join(directory, "cases.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(names) + "\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--write", choices=sorted(KINDS))
    parser.add_argument("--out")
    parser.add_argument("--check", metavar="MODEL_XML")
    parser.add_argument("--input")
    parser.add_argument("--output")
    parser.add_argument("--recurrent", action="store_true")
    parser.add_argument("--op-cases", metavar="DIR")
    args = parser.parse_args(argv)
    if args.write:
        if not args.out:
            parser.error("--write needs --out")
        KINDS[args.write]().write(args.out)
    elif args.check:
        if not args.input:
            parser.error("--check needs --input")
        check(args.check, args.input, args.recurrent, args.output)
    elif args.op_cases:
        write_op_cases(args.op_cases)
    else:
        parser.error("nothing to do")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
