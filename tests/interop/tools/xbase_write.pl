#!/usr/bin/perl
# Writes the interop tests' four-record table with Perl XBase (with a memo
# field when asked).
use strict;
use warnings;
use XBase;

my ($path, $memo) = @ARGV;
my @names = ('NAME', 'AMOUNT', 'BORN', 'ACTIVE');
my @types = ('C', 'N', 'D', 'L');
my @lens = (20, 10, 8, 1);
my @decs = (0, 2, 0, 0);
if ($memo) {
    push @names, 'NOTES'; push @types, 'M'; push @lens, 10; push @decs, 0;
}
my $table = XBase->create(name => $path, field_names => \@names, field_types => \@types,
                          field_lengths => \@lens, field_decimals => \@decs)
    or die XBase->errstr;
my @rows = (['Alice', 12.5, '19900131', 1, 'first memo'],
            ['Bob', -3.25, '19851201', 0, "second memo\nwith two lines"],
            ['Carol', 1000000, undef, undef, undef],
            ['Dave', 0, '20000229', 1, 'x' x 600]);
for my $i (0 .. $#rows) {
    my @row = @{$rows[$i]};
    splice @row, 4 unless $memo;
    $table->set_record($i, @row) or die $table->errstr;
}
$table->delete_record(1) or die $table->errstr;
$table->close;
