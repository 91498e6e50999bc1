// Icarus Verilog harness: the exported model clocked once per sweep with the same xorshift64
// input stream and output fold as bench_engine. Defines: GRID_INPUTS, GRID_OUTPUTS.
// Run: vvp -n tb.vvp +sweeps=N   prints "check <outputs hash>"
module tb;
  reg clk = 1'b0;
  reg rst = 1'b0;
  reg [63:0] x;
  reg [63:0] check;
  reg [`GRID_INPUTS-1:0] ext;
  wire [`GRID_OUTPUTS-1:0] out;
  wire changed;
  integer k, j, sweeps;
  grid_model m(.clk(clk), .rst(rst), .ext(ext), .out(out), .changed(changed));
  initial begin
    if (!$value$plusargs("sweeps=%d", sweeps)) sweeps = 100;
    x = 64'h9E3779B97F4A7C15;
    check = 64'd0;
    for (k = 0; k < sweeps; k = k + 1) begin
      x = x ^ (x << 13);
      x = x ^ (x >> 7);
      x = x ^ (x << 17);
      ext = x[`GRID_INPUTS-1:0];
      #1 clk = 1'b1;
      #1 clk = 1'b0;
      for (j = 0; j < `GRID_OUTPUTS; j = j + 1) check = check * 31 + out[j];
    end
    $display("check %0d", check);
    $finish;
  end
endmodule
